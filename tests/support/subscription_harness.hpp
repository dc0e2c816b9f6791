// The relay subscription loop under test: run on a pool of its own with the consuming ends
// of its four channels, plus small waiting helpers for tests that watch it.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "async/channel.hpp"
#include "async/task_handle.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/relay_feed.hpp"
#include "run_async.hpp"

namespace orvalis::testing {

inline constexpr std::chrono::milliseconds kPause{100};
inline constexpr feeds::FeedTiming kTiming{.reconnect_pause = kPause};
inline constexpr std::chrono::seconds kDeadline{30};

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A flag one thread raises and another waits for.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds deadline = kDeadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// The subscription loop running on a pool of two threads, with the consuming ends of its
// four channels. Destruction cancels the loop and waits for its end.
class Client {
 public:
  explicit Client(std::string url, std::string symbol = "AAPL", std::size_t depth_capacity = 1000,
                  feeds::FeedTiming timing = kTiming, bool drop_depth_first = false, feeds::FrameTap tap = {}) {
    auto ex = pool_.get_executor();
    auto [depth_tx, depth_rx] = async::make_channel<ws_client::DepthRecord>(ex, depth_capacity);
    auto [trade_tx, trade_rx] = async::make_channel<ws_client::TradeRecord>(ex, 1000);
    auto [volume_tx, volume_rx] = async::make_channel<ibkr::RtVolumeUpdate>(ex, 200);
    auto [info_tx, info_rx] = async::make_channel<ibkr::ContractInfo>(ex, 4);
    if (drop_depth_first) {
      auto gone = std::move(depth_rx);  // closed before the loop starts
    } else {
      depth.emplace(std::move(depth_rx));
    }
    trade.emplace(std::move(trade_rx));
    volume.emplace(std::move(volume_rx));
    info.emplace(std::move(info_rx));
    auto [stop_tx, stop_rx] = async::make_stop_signal(ex);
    stop_.emplace(std::move(stop_tx));
    task_.emplace(async::TaskHandle::spawn(
        ex, ws_client::subscribe(std::move(url), std::move(symbol), std::move(depth_tx), std::move(trade_tx),
                                 std::move(volume_tx), std::move(info_tx), std::move(stop_rx), timing,
                                 std::move(tap))));
  }

  ~Client() {
    task_->abort();
    EXPECT_TRUE(ended()) << "the subscription loop did not end after its task was cancelled";
    pool_.stop();
    pool_.join();
    // The channels' wake-up tokens belong to the pool's services: they go before the pool.
    depth.reset();
    trade.reset();
    volume.reset();
    info.reset();
    stop_.reset();
    task_.reset();
  }

  bool ended(std::chrono::seconds deadline = kDeadline) const {
    return eventually([&] { return task_->finished(); }, deadline);
  }
  bool running() const { return !task_->finished(); }

  // Sends the loop its stop signal, as a market connection does on a disconnect.
  void stop() { (void)stop_->send(true); }

  template <class T>
  std::optional<T> next(async::Receiver<T>& rx) {
    return run_async(pool_, rx.recv(), kDeadline);
  }

  template <class T, class Record>
  std::optional<T> next_past_marks(async::Receiver<Record>& rx) {
    for (;;) {
      auto record = next(rx);
      if (!record) return std::nullopt;
      if (auto* value = std::get_if<T>(&*record)) return std::move(*value);
    }
  }

  // The next depth or trade record, past the marks of new connections.
  std::optional<book::DepthUpdate> next_depth() { return next_past_marks<book::DepthUpdate>(*depth); }
  std::optional<ibkr::TradeUpdate> next_trade() { return next_past_marks<ibkr::TradeUpdate>(*trade); }

  boost::asio::thread_pool& pool() { return pool_; }

  std::optional<async::Receiver<ws_client::DepthRecord>> depth;
  std::optional<async::Receiver<ws_client::TradeRecord>> trade;
  std::optional<async::Receiver<ibkr::RtVolumeUpdate>> volume;
  std::optional<async::Receiver<ibkr::ContractInfo>> info;

 private:
  boost::asio::thread_pool pool_{2};
  std::optional<async::StopSender> stop_;
  std::optional<async::TaskHandle> task_;
};

}  // namespace orvalis::testing
