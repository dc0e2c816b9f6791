// Bounded first-in-first-out channel with any number of senders and one receiver.
//
// - send() waits while the channel is full; once the receiver is gone it fails and hands
//   the record back.
// - recv() reports "closed" (an empty optional) only after every sender is gone AND every
//   record they sent has been received: the end of the senders never drops buffered records.
// - Dropping the receiver closes the channel for the senders.
// - send_batched() queues without waking a waiting receiver until the channel is half full;
//   a sender that batches calls flush() before it waits for anything else, so a burst of
//   records costs the receiver one wake-up instead of one each.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/notifier.hpp"

namespace orvalis::async {

namespace detail {

template <class T>
struct ChannelState {
  ChannelState(const boost::asio::any_io_executor& ex, std::size_t cap)
      : capacity(cap == 0 ? 1 : cap), data_ready(ex), space_ready(ex) {}

  std::mutex mutex;
  std::deque<T> buffer;
  std::size_t capacity;
  std::size_t senders = 1;
  std::size_t waiting_senders = 0;
  bool receiver_alive = true;
  // Set by the receiver just before it waits for data. Only a sender that finds it set sends
  // a wake-up, so a receiver busy draining the buffer is not woken once per record (each
  // wake-up is a hop through the executor, often to another thread).
  bool receiver_waiting = false;
  Notifier data_ready;   // the receiver waits on it
  Notifier space_ready;  // senders wait on it, one woken at a time
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room and enqueues the record. Returns an empty optional when the record was
  // accepted, or the record itself when the receiver is gone.
  boost::asio::awaitable<std::optional<T>> send(T value) { return send(std::move(value), true); }

  // The same, leaving a waiting receiver asleep until the channel is half full or flush().
  boost::asio::awaitable<std::optional<T>> send_batched(T value) { return send(std::move(value), false); }

  // Wakes the receiver when it waits and records are queued.
  void flush() {
    bool wake_receiver = false;
    {
      std::lock_guard lock(state_->mutex);
      wake_receiver = !state_->buffer.empty() && std::exchange(state_->receiver_waiting, false);
    }
    if (wake_receiver) state_->data_ready.notify();
  }

  // Enqueues without waiting. Returns the record back when the channel is full or closed.
  std::optional<T> try_send(T value) {
    auto& s = *state_;
    bool wake_receiver = false;
    {
      std::lock_guard lock(s.mutex);
      if (!s.receiver_alive || s.buffer.size() >= s.capacity) return std::optional<T>(std::move(value));
      s.buffer.push_back(std::move(value));
      wake_receiver = std::exchange(s.receiver_waiting, false);
    }
    if (wake_receiver) s.data_ready.notify();
    return std::nullopt;
  }

  bool receiver_gone() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // True while the receiver sleeps waiting for records.
  bool receiver_asleep() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_waiting;
  }

 private:
  boost::asio::awaitable<std::optional<T>> send(T value, bool wake_now) {
    auto& s = *state_;
    for (;;) {
      bool wake_next_sender = false;
      bool wake_sleeping_receiver = false;
      {
        std::unique_lock lock(s.mutex);
        if (!s.receiver_alive) {
          // Pass the wake-up on so every other waiting sender also learns of the end.
          wake_next_sender = s.waiting_senders > 0;
          lock.unlock();
          if (wake_next_sender) s.space_ready.notify();
          co_return std::optional<T>(std::move(value));
        }
        if (s.buffer.size() < s.capacity) {
          s.buffer.push_back(std::move(value));
          wake_next_sender = s.waiting_senders > 0 && s.buffer.size() < s.capacity;
          const bool wake_receiver =
              (wake_now || s.buffer.size() * 2 >= s.capacity) && std::exchange(s.receiver_waiting, false);
          lock.unlock();
          if (wake_receiver) s.data_ready.notify();
          if (wake_next_sender) s.space_ready.notify();
          co_return std::nullopt;
        }
        ++s.waiting_senders;
        // Full: a receiver left asleep by batched sends must wake to make room.
        wake_sleeping_receiver = std::exchange(s.receiver_waiting, false);
      }
      if (wake_sleeping_receiver) s.data_ready.notify();
      try {
        co_await s.space_ready.wait();
      } catch (...) {
        std::lock_guard lock(s.mutex);
        --s.waiting_senders;
        throw;
      }
      std::lock_guard lock(s.mutex);
      --s.waiting_senders;
    }
  }

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->data_ready.notify();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  enum class Poll { Value, Empty, Closed };

  // Takes the next record without waiting.
  Poll try_recv(std::optional<T>& out) {
    auto& s = *state_;
    bool wake_sender = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.buffer.empty()) return s.senders == 0 ? Poll::Closed : Poll::Empty;
      out.emplace(std::move(s.buffer.front()));
      s.buffer.pop_front();
      wake_sender = s.waiting_senders > 0;
    }
    if (wake_sender) s.space_ready.notify();
    return Poll::Value;
  }

  // True when recv() would complete at once (a record is waiting, or the channel is closed).
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->buffer.empty() || state_->senders == 0;
  }

  // Waits until ready() is true, without taking anything.
  boost::asio::awaitable<void> wait_ready() {
    while (about_to_wait()) co_await state_->data_ready.wait();
  }

  // The next record, or an empty optional once the channel is closed and drained.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      std::optional<T> out;
      switch (try_recv(out)) {
        case Poll::Value:
          co_return out;
        case Poll::Closed:
          co_return std::nullopt;
        case Poll::Empty:
          break;
      }
      if (about_to_wait()) co_await state_->data_ready.wait();
    }
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }

 private:
  // False when a record (or the end) is already there; otherwise asks the senders for a
  // wake-up. One sent between this call and the wait is kept by the notifier, not lost.
  bool about_to_wait() {
    std::lock_guard lock(state_->mutex);
    if (!state_->buffer.empty() || state_->senders == 0) return false;
    state_->receiver_waiting = true;
    return true;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    bool wake_sender = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->buffer);
      wake_sender = state_->waiting_senders > 0;
    }
    if (wake_sender) state_->space_ready.notify();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const boost::asio::any_io_executor& ex,
                                               std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(ex, capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvalis::async
