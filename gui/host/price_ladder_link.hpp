// How the page's price ladder reaches a connection's tasks. The window's session keeps one
// PriceLadderView across its connections: the page shows or hides the ladder and names the
// prices in view (set_price_ladder), the depth task reads it at each tick. Each connection
// has its LadderPrints: the trade task hands it every trade with its side, the depth task
// takes them at its tick. Both thread-safe, neither ever waits long.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/price_ladder.hpp"

namespace orvalis_gui {

class PriceLadderView {
 public:
  struct State {
    bool shown = false;
    // The prices in view, lowest and highest; none until the page has shown any.
    std::optional<std::pair<double, double>> range;
    std::uint64_t version = 0;  // changes with every set()
  };

  explicit PriceLadderView(bool shown = false) { state_.shown = shown; }

  void set(bool shown, std::optional<std::pair<double, double>> range) {
    std::lock_guard lock(mutex_);
    state_.shown = shown;
    state_.range = range;
    ++state_.version;
  }
  State read() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  State state_;
};

// A trade on its way to the ladder: what the ladder weighs, and what names its tape row.
struct LadderTrade {
  std::uint64_t connection = 0;  // the relay connection it came on, 1 for the first
  orvalis::ladder::Print print;
  std::string time;
  std::string exchange;
};

class LadderPrints {
 public:
  // At most this many wait: the depth task takes them every 100 ms; past this it is stuck,
  // and the oldest are dropped (volume the ladder then misses, not memory without end).
  static constexpr std::size_t kMaxWaiting = 50'000;

  void push(LadderTrade trade) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) waiting_.erase(waiting_.begin(), waiting_.begin() + kMaxWaiting / 2);
    waiting_.push_back(std::move(trade));
  }
  // Everything waiting, oldest first; `into` is cleared first, and its buffer is reused.
  void take(std::vector<LadderTrade>& into) {
    into.clear();
    std::lock_guard lock(mutex_);
    into.swap(waiting_);
  }

 private:
  std::mutex mutex_;
  std::vector<LadderTrade> waiting_;
};

}  // namespace orvalis_gui
