// A wake-up token for one coroutine at a time. notify() leaves at most one token
// pending, so a wake-up sent before the waiter starts waiting is never lost; waiters
// re-check their real condition after every wake-up (wake-ups may be spurious).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace orvalis::async {

class Notifier {
 public:
  explicit Notifier(const boost::asio::any_io_executor& ex) : token_(ex, 1) {}

  // Thread-safe; never blocks.
  void notify() { (void)token_.try_send(boost::system::error_code{}); }

  // Completes when a token is (or was) sent. Throws on cancellation of the waiting task.
  boost::asio::awaitable<void> wait() { co_await token_.async_receive(boost::asio::use_awaitable); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace orvalis::async
