/*
 * Exercises the coroutine primitives for passing records, waking waiters, sharing a value, running
 * tasks and locking, mostly on a pool of two threads so that the two sides can truly run in
 * parallel. Test bodies are coroutines handed to run_async, and they spawn further tasks on the
 * same executor. Shared atomics and locals are passed to those tasks by reference, so a task must
 * be joined, or its channel drained, before the body returns. An endpoint is dropped by moving it
 * into a block-local variable, whose destructor runs at the closing brace. Positive conditions are
 * polled up to a deadline, while "nothing happened yet" is checked after a short pause.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/channel.hpp"
#include "async/notifier.hpp"
#include "async/task_handle.hpp"
#include "async/watch.hpp"
#include "run_async.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using orvalis::async::AsyncMutex;
using orvalis::async::make_channel;
using orvalis::async::make_watch;
using orvalis::async::Notifier;
using orvalis::async::TaskHandle;
using orvalis::testing::run_async;

namespace {

// Suspends the coroutine without blocking its pool thread. Cancelling the awaiting coroutine ends
// the timer wait early with an exception, which the abort and race tests depend on.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Polls every 5 ms and suspends in between, so the tasks being watched keep running. The predicate
// is tested before the clock, so it runs at least once even with a zero deadline.
template <class Pred>
awaitable<bool> eventually(Pred pred, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await sleep_for(std::chrono::milliseconds(5));
  }
  co_return true;
}

}  // namespace

TEST(Channel, DroppedSenderLeavesEveryBufferedRecordReceivable) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The capacity equals the number of sends. With a smaller buffer this coroutine would wait for
    // room that only its own later recv calls could make.
    auto [tx, rx] = make_channel<int>(ex, 1000);
    // send yields an optional holding the record when it could not be delivered, so an empty
    // result means it was accepted.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(co_await tx.send(i));
    { auto gone = std::move(tx); }
    for (int i = 0; i < 1000; ++i) {
      auto v = co_await rx.recv();
      EXPECT_EQ(v, i);
    }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  }());
}

TEST(Channel, SendWaitsWhileFullAndFailsWithTheRecordOnceReceiverIsGone) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_channel<std::string>(ex, 1);
    EXPECT_FALSE(co_await tx.send("a"));
    std::atomic<bool> second_done{false};
    std::optional<std::string> handed_back;
    // The task's state comes in as parameters, not captures: parameters live in the coroutine
    // frame, while captures would die with the temporary closure before the task resumes.
    auto t = TaskHandle::spawn(
        ex, [](auto tx2, std::optional<std::string>& back, std::atomic<bool>& done) -> awaitable<void> {
          back = co_await tx2.send("b");
          done = true;
        }(tx, handed_back, second_done));
    // "a" fills the single slot, so this pause gives the task time to reach its waiting send.
    co_await sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_done.load());  // still waiting for room
    { auto gone = std::move(rx); }
    co_await t.join();
    EXPECT_TRUE(second_done.load());
    EXPECT_EQ(handed_back, "b");
  }());
}

TEST(Channel, ManyProducersDeliverEveryRecordInPerProducerOrder) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_channel<std::pair<int, int>>(ex, 8);
    // 4 * 5000 = 20000 records pass through 8 slots, so senders have to wait for room many times.
    constexpr int producers = 4, per = 5000;
    std::vector<TaskHandle> tasks;
    for (int p = 0; p < producers; ++p) {
      tasks.push_back(TaskHandle::spawn(ex, [](auto tx, int p) -> awaitable<void> {
        for (int i = 0; i < per; ++i) co_await tx.send({p, i});
      }(tx, p)));
    }
    { auto gone = std::move(tx); }
    // next[p] is the sequence number expected from producer p. Producers may interleave freely,
    // but one producer's numbers must arrive as 0, 1, 2 and so on.
    std::vector<int> next(producers, 0);
    int total = 0;
    // Ends only when every sender copy is gone, which is why the original tx is dropped above and
    // the tasks hold their own copies.
    while (auto v = co_await rx.recv()) {
      EXPECT_EQ(v->second, next[v->first]++);
      ++total;
    }
    EXPECT_EQ(total, producers * per);
  }());
}

// A wait that loses a race (here to a timer) is cancelled; the next wake-up must still reach
// the next wait, and a wake-up must reach a waiter queued behind a cancelled one.
TEST(Channel, BatchedSendsWakeASleepingReceiverOnFlushOrAtHalfFull) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(ex, 8);
    std::atomic<int> received{0};
    auto t = TaskHandle::spawn(ex, [](auto rx, std::atomic<int>& received) -> awaitable<void> {
      while (co_await rx.recv()) ++received;
    }(std::move(rx), received));

    // The receiver must be asleep before the batched sends. One that was still awake could take
    // the records without a flush and break the zero check below.
    EXPECT_TRUE(co_await eventually([&] { return tx.receiver_asleep(); }));
    EXPECT_FALSE(co_await tx.send_batched(1));
    EXPECT_FALSE(co_await tx.send_batched(2));
    co_await sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received.load(), 0);  // left asleep
    tx.flush();
    EXPECT_TRUE(co_await eventually([&] { return received.load() == 2; }));

    EXPECT_TRUE(co_await eventually([&] { return tx.receiver_asleep(); }));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(co_await tx.send_batched(i));  // half of 8: no flush needed
    EXPECT_TRUE(co_await eventually([&] { return received.load() == 6; }));

    // A sleeping receiver also wakes for the end of the senders, with every record.
    EXPECT_TRUE(co_await eventually([&] { return tx.receiver_asleep(); }));
    // One record is below the half-full mark of 4 and is not flushed, so only dropping the sender
    // can deliver it: 2 + 4 + 1 = 7.
    EXPECT_FALSE(co_await tx.send_batched(7));
    { auto gone = std::move(tx); }
    co_await t.join();
    EXPECT_EQ(received.load(), 7);
  }());
}

TEST(Notifier, WakeUpsSurviveCancelledWaits) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Notifier note(ex);
    // The || operator cancels the loser and returns a variant whose index names the winner: 0 for
    // the wait, 1 for the timer.
    const auto lost = co_await (note.wait() || sleep_for(std::chrono::milliseconds(10)));
    EXPECT_EQ(lost.index(), 1u);
    note.notify();  // nobody waits now: the token stays pending
    const auto woken = co_await (note.wait() || sleep_for(std::chrono::seconds(30)));
    EXPECT_EQ(woken.index(), 0u);

    std::atomic<int> woke{0};
    auto waiter = [](Notifier& n, std::atomic<int>& woke) -> awaitable<void> {
      co_await n.wait();
      ++woke;
    };
    auto first = TaskHandle::spawn(ex, waiter(note, woke));
    // Waiting for the count before spawning the second task fixes the queue order, so the task
    // aborted below is the one at the front.
    EXPECT_TRUE(co_await eventually([&] { return note.waiting() == 1; }));
    auto second = TaskHandle::spawn(ex, waiter(note, woke));
    EXPECT_TRUE(co_await eventually([&] { return note.waiting() == 2; }));
    first.abort();
    co_await first.join();
    note.notify();
    co_await second.join();
    EXPECT_EQ(woke.load(), 1);
  }());
}

TEST(Watch, WaiterWakesOnChangeAndOnSenderGone) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_watch<bool>(ex, false);
    EXPECT_FALSE(rx.has_changed());
    // Copied before the send, so each receiver has its own unseen change: rx consuming it must not
    // hide it from rx2.
    auto rx2 = rx;
    EXPECT_TRUE(tx.send(true));
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_TRUE(rx.borrow());
    EXPECT_TRUE(co_await rx2.changed());
    { auto gone = std::move(tx); }
    // rx has already seen the last value, so with the sender gone changed() reports false instead
    // of waiting forever.
    EXPECT_FALSE(co_await rx.changed());
    EXPECT_TRUE(rx.sender_gone());
  }());
}

// send is a plain call here, so the pool only supplies an executor and no coroutine is needed.
TEST(Watch, SendFailsWithoutReceivers) {
  asio::thread_pool pool(1);
  auto [tx, rx] = make_watch<bool>(pool.get_executor(), false);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(true));
}

TEST(Task, AbortCancelsAWaitingTaskAndJoinReturns) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(ex, 4);
    std::atomic<bool> got{false};
    // The receiver is moved into the task's frame, so it is released when the cancelled coroutine
    // is destroyed.
    auto t = TaskHandle::spawn(ex, [](auto rx, std::atomic<bool>& got) -> awaitable<void> {
      co_await rx.recv();
      got = true;
    }(std::move(rx), got));
    co_await sleep_for(std::chrono::milliseconds(20));
    t.abort();
    co_await t.join();
    EXPECT_TRUE(t.finished());
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(tx.receiver_gone());  // the cancelled task released its receiver
  }());
}

// After a normal end, abort must have no effect and a second join must return as well.
TEST(Task, JoinAfterNormalEndAndAbortOfFinishedTaskAreHarmless) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto t = TaskHandle::spawn(ex, []() -> awaitable<void> { co_return; }());
    co_await t.join();
    t.abort();
    co_await t.join();
    EXPECT_TRUE(t.finished());
  }());
}

TEST(Task, AbortDuringTimerWait) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto start = std::chrono::steady_clock::now();
    auto t = TaskHandle::spawn(ex, sleep_for(std::chrono::seconds(60)));
    co_await sleep_for(std::chrono::milliseconds(20));
    t.abort();
    co_await t.join();
    // The 30 s bound lies well below the 60 s timer, so passing shows that the abort ended the
    // wait, not the timer's expiry.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }());
}

TEST(AsyncMutex, SerialisesCriticalSectionsAcrossThreads) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex<int> counter(0);
    std::atomic<int> inside{0};
    std::vector<TaskHandle> tasks;
    for (int w = 0; w < 8; ++w) {
      tasks.push_back(TaskHandle::spawn(ex, [](AsyncMutex<int>& m, std::atomic<int>& inside) -> awaitable<void> {
        for (int i = 0; i < 200; ++i) {
          auto g = co_await m.lock();
          // The atomic detects overlap: a second holder inside the section would read 2. It is
          // lowered before the guard is destroyed at the end of the iteration, so the next holder
          // starts from 0.
          EXPECT_EQ(++inside, 1);
          // Suspends while holding the lock, at i = 0, 50, 100 and 150, so the other workers queue
          // up behind it.
          if (i % 50 == 0) co_await sleep_for(std::chrono::milliseconds(1));
          ++*g;
          --inside;
        }
      }(counter, inside)));
    }
    for (auto& t : tasks) co_await t.join();
    auto g = co_await counter.lock();
    EXPECT_EQ(*g, 8 * 200);
  }());
}

TEST(AsyncMutex, CancelledWaiterDoesNotKeepTheLock) {
  asio::thread_pool pool(2);
  run_async(pool, []() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex<int> m(0);
    auto held = co_await m.lock();
    auto waiter = TaskHandle::spawn(ex, [](AsyncMutex<int>& m) -> awaitable<void> {
      auto g = co_await m.lock();
      *g = 99;
    }(m));
    co_await sleep_for(std::chrono::milliseconds(20));
    waiter.abort();
    co_await waiter.join();
    { auto release = std::move(held); }
    // If the release had handed the lock to the aborted waiter, try_lock would come back empty.
    auto again = m.try_lock();
    EXPECT_TRUE(again.has_value());
    // The explicit check is needed because EXPECT_TRUE does not stop the test, and gtest's ASSERT
    // macros use a plain return, which a coroutine cannot contain.
    if (again) {
      EXPECT_EQ(**again, 0);
    }
  }());
}
