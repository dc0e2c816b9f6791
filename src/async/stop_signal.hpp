// The stop signal of background tasks: a watch of one boolean, created holding false. The
// owner sends true to stop every task that holds a receiving end; a task also stops,
// quietly, when the sending end goes away without a value.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <utility>

#include "async/watch.hpp"

namespace orvalis::async {

using StopSender = WatchSender<bool>;
using StopReceiver = WatchReceiver<bool>;

inline std::pair<StopSender, StopReceiver> make_stop_signal(const boost::asio::any_io_executor& ex) {
  return make_watch<bool>(ex, false);
}

enum class StopCheck {
  None,           // no change since the last look
  Continue,       // replaced by false: keep running
  StopRequested,  // replaced by true
  SenderGone,     // the sending end went away without a value
};

// Takes a pending change of the stop signal, without waiting. (A plain function on
// purpose: written as a coroutine awaited in a switch condition, GCC 12 at -O3 built it to
// resume at an invalid point and crash.)
inline StopCheck take_stop_change(StopReceiver& stop) {
  switch (stop.poll_change()) {
    case StopReceiver::Poll::Unchanged:
      return StopCheck::None;
    case StopReceiver::Poll::SenderGone:
      return StopCheck::SenderGone;
    case StopReceiver::Poll::Changed:
      break;
  }
  return stop.borrow() ? StopCheck::StopRequested : StopCheck::Continue;
}

// Whether the signal reads true or its sending end is gone, without waiting.
inline bool stop_signalled(const StopReceiver& stop) { return stop.sender_gone() || stop.borrow(); }

// Waits until the signal reads true or its sending end goes away.
inline boost::asio::awaitable<void> stop_requested(StopReceiver& stop) {
  bool sender_alive = true;
  while (sender_alive && !stop.borrow()) sender_alive = co_await stop.changed();
}

}  // namespace orvalis::async
