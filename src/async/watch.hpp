// Single-value watch channel: one sending end, any number of receiving ends. Receivers see
// the latest value and can wait until it is replaced or the sending end goes away.
// Used as the stop signal of background tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "async/notifier.hpp"

namespace orvalis::async {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  std::vector<std::weak_ptr<Notifier>> waiters;

  void notify_all() {
    std::vector<std::shared_ptr<Notifier>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& w : waiters)
        if (auto n = w.lock()) live.push_back(std::move(n));
    }
    for (auto& n : live) n->notify();
  }
};

}  // namespace detail

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Replaces the value and wakes every receiver. Returns false (and stores nothing) when no
  // receiving end is alive.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->notify_all();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, const boost::asio::any_io_executor& ex)
      : state_(std::move(state)), executor_(ex), notifier_(std::make_shared<Notifier>(ex)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
    state_->waiters.push_back(notifier_);
  }
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.executor_) {
    std::lock_guard lock(state_->mutex);
    seen_ = other.seen_;
  }
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) = delete;
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    std::erase_if(state_->waiters, [&](const std::weak_ptr<Notifier>& w) {
      auto n = w.lock();
      return !n || n == notifier_;
    });
  }

  // The current value.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // True when the value was replaced since this end last looked, or the sender is gone.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_ || !state_->sender_alive;
  }

  bool sender_gone() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sender_alive;
  }

  enum class Poll { Unchanged, Changed, SenderGone };

  // Looks for a replacement of the value without waiting and marks it seen. A replacement
  // made before the sender went away still counts as Changed.
  Poll poll_change() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return Poll::Changed;
    }
    return state_->sender_alive ? Poll::Unchanged : Poll::SenderGone;
  }

  // Waits for a replacement of the value (returns true and marks it seen) or for the sending
  // end to go away (returns false).
  boost::asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return true;
        }
        if (!state_->sender_alive) co_return false;
      }
      co_await notifier_->wait();
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Notifier> notifier_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(const boost::asio::any_io_executor& ex,
                                                       T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(state, ex);
  return {WatchSender<T>(state), std::move(rx)};
}

}  // namespace orvalis::async
