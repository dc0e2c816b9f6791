#include "market/feed_health.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "contract/events.hpp"

namespace orvalis_gui {
namespace {

constexpr std::chrono::seconds kRepeat{1};

}  // namespace

FeedHealth::FeedHealth(AppHandlePtr app, std::chrono::milliseconds stale_after)
    : app_(std::move(app)), stale_after_(stale_after), last_heard_ns_(now_ns()) {}

void FeedHealth::emit(bool stale, std::int64_t silent_ns) {
  const auto silent_ms = static_cast<std::uint64_t>(silent_ns / 1'000'000);
  emit_event(*app_, FeedHealthPayload{stale, stale ? silent_ms : 0});
}

void FeedHealth::heard() {
  last_heard_ns_.store(now_ns());
  // Paired with the watchdog's store of stale_ then load of last_heard_ns_ (both sequentially
  // consistent): either it sees this frame and stays quiet, or this sees its warning and
  // ends it, after the warning's event.
  if (!stale_.load()) return;
  std::lock_guard lock(mutex_);
  if (stale_.exchange(false)) emit(false, 0);
}

boost::asio::awaitable<void> FeedHealth::watch(orvalis::async::StopReceiver stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    std::int64_t due_ns;
    {
      std::lock_guard lock(mutex_);
      if (orvalis::async::stop_signalled(stop)) {
        if (stale_.exchange(false)) emit(false, 0);
        co_return;
      }
      const std::int64_t now = now_ns();
      const std::int64_t last = last_heard_ns_.load();
      if (now - last < stale_after_.count()) {
        // Heard in time. A warning still on is ended here or by heard(), whichever comes
        // first to the lock.
        if (stale_.exchange(false)) emit(false, 0);
        due_ns = last + stale_after_.count();
      } else {
        const bool was_stale = stale_.exchange(true);
        if (last_heard_ns_.load() == last) {
          emit(true, now - last);
          due_ns = now + std::chrono::nanoseconds(kRepeat).count();
        } else {
          // A frame came meanwhile: as it was. heard(), on its way to the lock, ends a
          // warning that was on; one that was not is not started.
          stale_.store(was_stale);
          due_ns = now;
        }
      }
    }
    timer.expires_at(Clock::time_point(std::chrono::nanoseconds(due_ns)));
    co_await (timer.async_wait(boost::asio::use_awaitable) || orvalis::async::stop_requested(stop));
  }
}

}  // namespace orvalis_gui
