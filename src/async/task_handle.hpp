// Handle of a spawned coroutine task: abort it, and wait for its end whatever its outcome.
// Each task runs on a strand of its own, so cancellation is delivered on the task's own
// strand, never concurrently with the task's code.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "async/notifier.hpp"

namespace orvalis::async {

class TaskHandle {
 public:
  // Starts `task` (an awaitable<void>) on a new strand of `ex`.
  template <class Awaitable>
  static TaskHandle spawn(const boost::asio::any_io_executor& ex, Awaitable task) {
    auto strand = boost::asio::make_strand(ex);
    auto state = std::make_shared<State>(strand);
    boost::asio::co_spawn(
        strand, std::move(task),
        boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
          {
            std::lock_guard lock(state->mutex);
            state->done = true;
          }
          state->done_note.notify();
        }));
    return TaskHandle(std::move(state));
  }

  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  // Requests cancellation; it takes effect at the task's next suspension point.
  void abort() const {
    auto state = state_;
    boost::asio::post(state->strand, [state] {
      state->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Completes once the task has ended, whether it finished, failed or was cancelled.
  boost::asio::awaitable<void> join() const {
    auto state = state_;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->done) break;
      }
      co_await state->done_note.wait();
    }
    state->done_note.notify();  // pass the wake-up on to any other waiter
  }

  // The same, giving up after `limit`: true when the task has ended. A task that has not is
  // left to end by itself (what it holds stays alive until it does).
  boost::asio::awaitable<bool> join_within(std::chrono::steady_clock::duration limit) const {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    const auto first = co_await (join() || timer.async_wait(boost::asio::use_awaitable));
    co_return first.index() == 0;
  }

 private:
  struct State {
    explicit State(const boost::asio::any_io_executor& ex) : strand(ex), done_note(ex) {}
    boost::asio::any_io_executor strand;
    boost::asio::cancellation_signal signal;
    std::mutex mutex;
    bool done = false;
    Notifier done_note;
  };

  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace orvalis::async
