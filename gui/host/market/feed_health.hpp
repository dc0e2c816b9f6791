// The stale-data warning of one market connection: how long the relay has sent nothing at
// all (no message, no ping frame), and the "feed-health" events that tell the page once the
// silence reaches the --stale-after limit, every second while it lasts, and when it ends.
// Only the relay counts; the LULD feed has a lamp of its own. The silence runs on while the
// relay client reconnects: a relay that is gone is the silence the warning is for. The
// connection owns it and stops its watchdog with the relay subscription.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app_handle.hpp"
#include "async/stop_signal.hpp"

namespace orvalis_gui {

class FeedHealth {
 public:
  // The silence starts now, when the connection is opened.
  FeedHealth(AppHandlePtr app, std::chrono::milliseconds stale_after);

  // The relay sent a frame. Called by the relay feed's task for every frame, so it costs a
  // clock read and two atomic operations unless the warning is on.
  void heard();

  // The watchdog: emits the warning while the silence lasts. Ends, ending the warning
  // (stale:false when it was on), when `stop` reads true or loses its sender.
  boost::asio::awaitable<void> watch(orvalis::async::StopReceiver stop);

 private:
  using Clock = std::chrono::steady_clock;

  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  void emit(bool stale, std::int64_t silent_ns);

  const AppHandlePtr app_;
  const std::chrono::nanoseconds stale_after_;
  std::atomic<std::int64_t> last_heard_ns_;
  std::atomic<bool> stale_{false};
  std::mutex mutex_;  // orders the warning's events: on, repeated, off
};

}  // namespace orvalis_gui
