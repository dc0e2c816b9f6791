// A wake-up token for waiting coroutines. notify() wakes the longest-waiting coroutine, or,
// when none waits, leaves one token pending, so a wake-up sent before the waiter starts
// waiting is never lost. Waiters re-check their real condition after every wake-up
// (wake-ups may be spurious).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace orvalis::async {

class Notifier {
 public:
  explicit Notifier(const boost::asio::any_io_executor& ex) : executor_(ex) {}

  // Thread-safe; never blocks.
  void notify() {
    std::lock_guard lock(mutex_);
    wake_one();
  }

  // How many coroutines wait now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  // Completes when a token is (or was) sent. Throws on cancellation of the waiting task.
  boost::asio::awaitable<void> wait() {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(pending_, false)) co_return;
      slot = spare_ ? std::move(spare_) : std::make_shared<Slot>(executor_, 1);
      waiters_.push_back(slot);
    }
    boost::system::error_code ec;
    co_await slot->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    if (!ec) {
      spare_ = std::move(slot);  // emptied by the receive, so as good as new
      co_return;
    }
    // Cancelled. A channel whose receive was cancelled stops accepting buffered sends until
    // its next receive starts (Asio 1.81), so this one is never used again. A wake-up already
    // handed to it is passed on rather than lost.
    const auto it = std::find(waiters_.begin(), waiters_.end(), slot);
    if (it != waiters_.end()) {
      waiters_.erase(it);
    } else {
      wake_one();
    }
    throw boost::system::system_error(ec);
  }

 private:
  using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Called with mutex_ held. A slot never had a receive cancelled, so its one-token buffer
  // takes the wake-up even when its receive has not started yet.
  void wake_one() {
    if (waiters_.empty()) {
      pending_ = true;
      return;
    }
    auto slot = std::move(waiters_.front());
    waiters_.pop_front();
    (void)slot->try_send(boost::system::error_code{});
  }

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  bool pending_ = false;
  std::deque<std::shared_ptr<Slot>> waiters_;
  std::shared_ptr<Slot> spare_;
};

}  // namespace orvalis::async
