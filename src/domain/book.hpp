// The depth book of one symbol: rows keyed by position per side, aggregated on demand
// into price levels for the ladder. Plain data, no locking, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvalis::book {

enum class Side : std::uint8_t { Bid = 0, Ask = 1 };

enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// One change to one row of one side, as the relay reports it.
struct DepthUpdate {
  std::int32_t position = 0;
  DepthOperation operation = DepthOperation::Insert;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  friend bool operator==(const DepthUpdate&, const DepthUpdate&) = default;
};

struct BookRow {
  std::string exchange;
  double price = 0.0;
  std::int64_t size = 0;
};

// One price level of one side after aggregation.
struct AggregatedLevel {
  double price = 0.0;
  std::int64_t total_size = 0;
  std::vector<std::pair<std::string, std::int64_t>> exchanges;  // largest size first

  friend bool operator==(const AggregatedLevel&, const AggregatedLevel&) = default;
};

using SideRows = std::unordered_map<std::int32_t, BookRow>;

// What a book holds at most. A real book has a few hundred rows a side at the deepest and
// names of a few letters; past these a relay has gone wrong, and every row kept would cost
// every snapshot and the page's memory.
inline constexpr std::size_t kMaxRowsPerSide = 10'000;
inline constexpr std::size_t kMaxExchangeBytes = 64;

struct BookLimits {
  std::size_t rows_per_side = kMaxRowsPerSide;
  std::size_t exchange_bytes = kMaxExchangeBytes;
};

// How apply() took one record.
enum class Applied : std::uint8_t {
  Whole,       // as it came
  NameCut,     // with its exchange name cut to the limit (at a UTF-8 character's start)
  RowRefused,  // not at all: a new position on a side that holds its limit of rows
};

// One side as the ladder shows it: its levels, and its best price (the highest bid or the
// lowest ask of all rows, as best_bid()/best_ask() give it), found in the same pass.
struct SideView {
  std::vector<AggregatedLevel> levels;
  std::optional<double> best;
};

// Price grouping key: price x 10000 rounded half away from zero, saturated to int64
// (NaN gives 0), so prices equal to four decimals share a level.
std::int64_t price_key(double price) noexcept;

class L2Book {
 public:
  explicit L2Book(std::string_view symbol = {}, BookLimits limits = {});

  // A new position on a full side is refused; a change at a held position, and every
  // removal, is always taken. update_count() counts what was taken.
  Applied apply(DepthUpdate update);

  // Levels of one side sorted by price (highest first when descending), cut to max_levels.
  static std::vector<AggregatedLevel> aggregate(const SideRows& rows, std::size_t max_levels,
                                                bool descending);

  // The same with the side's best price (highest when descending, else lowest): one walk
  // over the rows instead of two.
  static SideView aggregate_side(const SideRows& rows, std::size_t max_levels, bool descending);

  std::optional<double> best_bid() const;
  std::optional<double> best_ask() const;
  std::uint64_t update_count() const noexcept { return update_count_; }
  // Records cut or refused by the limits since the book was made.
  std::uint64_t beyond_limits() const noexcept { return beyond_limits_; }
  const BookLimits& limits() const noexcept { return limits_; }

  const std::string& symbol() const noexcept { return symbol_; }
  const SideRows& bids() const noexcept { return bids_; }
  const SideRows& asks() const noexcept { return asks_; }

 private:
  // apply() of a record on a full side or with a name over the limit.
  [[gnu::noinline]] Applied apply_at_limits(SideRows& rows, DepthUpdate update);

  std::string symbol_;
  BookLimits limits_;
  SideRows bids_;
  SideRows asks_;
  std::uint64_t update_count_ = 0;
  std::uint64_t beyond_limits_ = 0;
};

}  // namespace orvalis::book
