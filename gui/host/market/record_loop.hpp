// How the forwarding tasks take their inputs: look at the sources in a fixed priority order
// (stop signal first, then a record) without waiting, and only when none is ready wait on
// all of them at once, then look again in priority order. The waits never consume anything,
// so whichever source wakes the task, the priority order decides what is handled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"

namespace orvalis_gui {

// Why take_records returned.
enum class RecordsEnd {
  StopRequested,  // the stop signal read true
  SenderGone,     // the stop signal's sending end went away
  Closed,         // the channel was closed and every record in it taken
  Done,           // the record handler asked to end
};

// A task's work between records: called whenever nothing is waiting; returns when it wants
// to be called again at the latest (or nothing, to wait for a record or the stop only).
using IdleWork = std::optional<std::chrono::steady_clock::time_point>;

// Takes records from `rx` into `on_record` (bool on_record(T&&): false ends the loop) until
// the stop signal reads true or loses its sender, the channel ends, or the handler ends it;
// a stop that arrives with records waiting is taken first. `on_idle` (IdleWork on_idle())
// runs when no record waits.
template <class T, class OnRecord, class OnIdle>
boost::asio::awaitable<RecordsEnd> take_records(orvalis::async::Receiver<T>& rx, orvalis::async::StopReceiver& stop,
                                                OnRecord on_record, OnIdle on_idle) {
  using namespace boost::asio::experimental::awaitable_operators;
  using orvalis::async::StopCheck;
  using Poll = typename orvalis::async::Receiver<T>::Poll;
  // A receiver of its own to wait on, so waking marks nothing seen on `stop`.
  orvalis::async::StopReceiver stop_wake = stop;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    switch (orvalis::async::take_stop_change(stop)) {
      case StopCheck::StopRequested:
        co_return RecordsEnd::StopRequested;
      case StopCheck::SenderGone:
        co_return RecordsEnd::SenderGone;
      case StopCheck::Continue:
        continue;
      case StopCheck::None:
        break;
    }
    std::optional<T> record;
    switch (rx.try_recv(record)) {
      case Poll::Value:
        if (!on_record(std::move(*record))) co_return RecordsEnd::Done;
        continue;
      case Poll::Closed:
        co_return RecordsEnd::Closed;
      case Poll::Empty:
        break;
    }
    if (const IdleWork wake_at = on_idle()) {
      timer.expires_at(*wake_at);
      co_await (stop_wake.changed() || rx.wait_ready() || timer.async_wait(boost::asio::use_awaitable));
    } else {
      co_await (stop_wake.changed() || rx.wait_ready());
    }
  }
}

template <class T, class OnRecord>
boost::asio::awaitable<RecordsEnd> take_records(orvalis::async::Receiver<T>& rx, orvalis::async::StopReceiver& stop,
                                                OnRecord on_record) {
  return take_records(rx, stop, std::move(on_record), [] { return IdleWork{}; });
}

}  // namespace orvalis_gui
