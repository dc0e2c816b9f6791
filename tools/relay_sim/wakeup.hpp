// Wakes the one coroutine of a session that waits on it. A notify() while nobody waits is
// kept as one pending token, so a waiter never misses it; waiters re-check their real
// condition after every wake-up. Single-threaded use only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace relay_sim {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& ex) : timer_(ex) {}

  void notify() {
    pending_ = true;
    timer_.cancel();
  }

  // Returns at a notify() or at `deadline`, whichever comes first.
  boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!pending_) {
      timer_.expires_at(deadline);
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    pending_ = false;
  }

  boost::asio::awaitable<void> wait() {
    co_await wait_until(std::chrono::steady_clock::time_point::max());
  }

 private:
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

}  // namespace relay_sim
