// Asynchronous mutex guarding a value. Waiting suspends the coroutine, never a thread.
// Ownership passes to waiters in arrival order; a waiter cancelled while queued leaves
// the queue, and one cancelled right after being handed the lock passes it on.
#pragma once

#include <boost/asio/this_coro.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "async/notifier.hpp"

namespace orvalis::async {

template <class T = std::monostate>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_) owner_->unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
    }
    auto ex = co_await boost::asio::this_coro::executor;
    waiter = std::make_shared<Waiter>(ex);
    {
      std::lock_guard lock(mutex_);
      if (!locked_) {  // released meanwhile
        locked_ = true;
        co_return Guard(this);
      }
      queue_.push_back(waiter);
    }
    try {
      co_await waiter->note.wait();
    } catch (...) {
      bool granted = false;
      {
        std::lock_guard lock(mutex_);
        granted = waiter->granted;
        if (!granted) std::erase(queue_, waiter);
      }
      if (granted) unlock();
      throw;
    }
    co_return Guard(this);
  }

  // Locks without waiting, when free.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : note(ex) {}
    Notifier note;
    bool granted = false;
  };

  void unlock() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
      next->granted = true;  // stays locked: ownership moves to the waiter
    }
    next->note.notify();
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
  T value_{};
};

}  // namespace orvalis::async
