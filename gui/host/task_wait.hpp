// How the forwarding tasks take their inputs: look at the sources in a fixed priority
// order (stop signal first) without waiting, and only when none is ready wait on all of
// them at once, then look again in priority order. The waits never consume anything, so
// whichever source wakes the task, the priority order decides what is handled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_state.hpp"
#include "async/channel.hpp"

namespace orvalis_gui {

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

// Waits until the stop signal may have changed or a record (or the channel's end) may be
// waiting. `stop_wake` is a receiver of its own, so waking marks nothing seen on the
// receiver the task reads the signal through.
template <class T>
boost::asio::awaitable<void> wait_for_input(StopReceiver& stop_wake, orvalis::async::Receiver<T>& rx) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (stop_wake.changed() || rx.wait_ready());
}

// The same, also waking when `timer` expires.
template <class T>
boost::asio::awaitable<void> wait_for_input(StopReceiver& stop_wake, orvalis::async::Receiver<T>& rx,
                                            boost::asio::steady_timer& timer) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (stop_wake.changed() || rx.wait_ready() || timer.async_wait(boost::asio::use_awaitable));
}

}  // namespace orvalis_gui
