// A simulated market for one symbol: a depth book that stays consistent (every bid below
// every ask, rows addressed by stable positions), trades at or between the best prices, a
// rising volume with its VWAP, and now and then status and ping messages. The sequence is
// a pure function of (symbol, seed, rate), so a seeded run can be replayed exactly.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "random.hpp"
#include "wire_messages.hpp"

namespace relay_sim {

// One thing to put on the wire: a text frame or a WebSocket ping frame.
struct Outgoing {
  enum class Kind { Text, PingFrame };
  Kind kind = Kind::Text;
  std::string payload;
};

// Opening price of a symbol's simulated market, in cents. The LULD bands start from it too.
std::int64_t opening_price_cents(std::string_view symbol, std::uint64_t seed);

class MarketGenerator {
 public:
  // `rate` (messages per second) only sets how fast the simulated clock of trade times runs.
  MarketGenerator(std::string symbol, std::uint64_t seed, double rate);

  // What a new subscriber gets first: the contract information, then the book snapshot.
  std::vector<Outgoing> opening();

  // The next message of the stream.
  Outgoing next();

 private:
  struct Row {
    std::int64_t cents = 0;
    std::int64_t size = 0;
    std::string exchange;
    bool exchange_member = true;  // false: the message leaves "exchange" out
  };
  using Rows = std::map<std::int32_t, Row>;  // by position; ordered for a stable replay

  Rows& rows(Side side) { return side == Side::Bid ? bids_ : asks_; }
  std::int64_t best(Side side) const;
  std::int64_t worst(Side side) const;
  std::vector<std::int64_t> level_prices(Side side) const;
  std::int32_t free_position(Side side);
  Side random_side() { return random_.chance(0.5) ? Side::Bid : Side::Ask; }

  void build_opening_book(std::int64_t best_bid_cents);
  Row new_row(std::int64_t cents);
  std::optional<std::string> exchange_of(const Row& row) const;

  std::string update_size();
  std::string insert_row(Side side);
  std::string delete_row(Side side);
  std::string trade();
  std::string sweep_best_level();

  std::string depth(std::int32_t position, Operation op, Side side, const Row& row);
  std::string clock_text() const;
  double spread_cents() const { return static_cast<double>(best(Side::Ask) - best(Side::Bid)); }
  void record_trade(std::int64_t cents, std::int64_t size);

  std::string symbol_;
  Random random_;
  double ms_per_message_;
  std::int64_t clock_ms_;  // simulated time of day, for trade times
  Rows bids_;
  Rows asks_;
  double total_volume_;
  double vwap_;
  std::uint64_t ping_frames_ = 0;
  std::deque<std::string> queued_;  // consequences of the last event, sent before the next
};

}  // namespace relay_sim
