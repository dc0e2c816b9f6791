// The price ladder: one row per price tick at the page's precision, which never reorders.
// Per price it keeps the resting bid and ask size (summed over exchanges), the session's
// traded volume split by aggressor, and what the book did there over the last 10 s: size
// added, size that went away with a trade (consumed) and without one (pulled), and whether
// the level looked refilled (hidden size). Plain data, no I/O: the caller passes the time.
//
// Depth changes and trades reach the ladder on separate channels and are not lined up
// record by record, so the ladder accounts per interval (the caller's publishing period):
// whatever went away at a price during an interval in which the price also traded is
// consumed up to the traded size, the rest is pulled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/book.hpp"
#include "domain/trade_aggressor.hpp"

namespace orvalis::ladder {

// Grid key of a price: ten-thousandths, rounded to whole cents from 1 up and to four
// decimals below (flow::profile_price_key), so one key is one price label on the page.
std::int64_t grid_key(double price) noexcept;
// The price of a key, written as the page writes it (10.01, never 10.010000001).
double grid_price(std::int64_t key) noexcept;
// The grid's next key up and down from `key`: a cent apart from 1 up, 0.0001 below. A key
// off the grid (a sub-cent key from 1 up) steps to the nearest grid key in that direction.
std::int64_t key_above(std::int64_t key) noexcept;
std::int64_t key_below(std::int64_t key) noexcept;
// `key` moved `steps` grid rows up (positive) or down, stopping at 0.
std::int64_t key_moved(std::int64_t key, std::int64_t steps) noexcept;

// A row of the book as the ladder weighs it: its price and size, size 0 for no row.
struct RowState {
  double price = 0.0;
  std::int64_t size = 0;
};

// One trade as the ladder takes it; `id` names it back to the caller when it is found to
// have hit hidden size.
struct Print {
  double price = 0.0;
  std::int64_t size = 0;
  flow::Aggressor side = flow::Aggressor::Neutral;
  std::uint64_t id = 0;
};

// One price of the ladder as shown.
struct LadderRow {
  double price = 0.0;
  std::int64_t bid = 0;       // resting bid size, all exchanges
  std::int64_t ask = 0;       // resting ask size, all exchanges
  std::int64_t buy = 0;       // session volume bought here (the ask lifted)
  std::int64_t sell = 0;      // session volume sold here (the bid hit)
  std::int64_t added = 0;     // size added here over the window
  std::int64_t pulled = 0;    // size taken away with no trade here, over the window
  std::int64_t consumed = 0;  // size taken away by trades here, over the window
  bool refill = false;        // hidden size seen here within the window

  friend bool operator==(const LadderRow&, const LadderRow&) = default;
};

class PriceLadder {
 public:
  static constexpr std::int64_t kWindowMs = 10'000;
  // A level refilled to its size while trading this many times in the window is marked:
  // traded against, then back at (or above) the size it had when its trading began.
  static constexpr std::int32_t kRefillsToMark = 3;
  // Prices tracked at most: a book holds 10 000 rows a side, and a session's prints span a
  // few thousand cents; past this a relay has gone wrong and new prices are not tracked.
  static constexpr std::size_t kMaxLevels = 40'000;
  // Trading at a price that pauses longer than this ends its run.
  static constexpr std::int64_t kRunPauseMs = 1'000;

  explicit PriceLadder(std::size_t max_levels = kMaxLevels);

  // A row of the book changed from `before` to `after` (size 0: no row: new, or deleted).
  void on_depth(book::Side side, RowState before, RowState after);
  // A trade; taken into the accounting at the next close_interval().
  void on_trade(const Print& print);
  // Ends the interval at `now_ms`: the interval's prints are weighed against its depth
  // changes, the window drops what is older than kWindowMs. Returns the ids of the prints
  // that traded more than the size shown on the side they hit (in the run of intervals
  // trading there: what rested at its start and everything added since), in the order
  // taken. A side that shows nothing at the price is a book that lags, not hidden size.
  std::vector<std::uint64_t> close_interval(std::int64_t now_ms);

  // The resting sizes become those of `book` and the book's dynamics start over (a new
  // connection's book, or the view shown again); the traded volume stays.
  void reset_book(const book::L2Book& book);

  // Rows with anything in them from `high_key` down to `low_key`, highest first.
  std::vector<LadderRow> rows(std::int64_t low_key, std::int64_t high_key) const;
  // The latest print's price on the grid.
  std::optional<double> last_price() const noexcept { return last_price_; }
  std::size_t level_count() const noexcept { return levels_.size(); }
  // Whether the window still holds changes, so that the rows' sums change as time passes.
  bool window_holds_changes() const noexcept { return !window_.empty(); }

 private:
  // A run: trading against this side at the price, with no pause of more than kRunPauseMs.
  // Within one, the size shown is what rested at its start and all that was added since;
  // prints beyond it came from size never shown.
  struct Run {
    std::int64_t start = 0;      // resting when the run began
    std::int64_t shown = 0;      // that and every size added since, closed intervals only
    std::int64_t hit = 0;        // traded against this side, closed intervals only
    bool consumed = false;       // trades took size since the run began or last refilled
    std::int64_t last_ms = 0;    // the close of its latest interval with trading
  };
  struct SideState {
    std::int64_t size = 0;      // resting now
    std::int64_t start = 0;     // at the interval's start
    std::int64_t added = 0;     // increases during the interval
    std::int64_t removed = 0;   // decreases during the interval
    std::int64_t hit = 0;       // traded against this side during the interval
    bool hidden = false;        // a print this interval went beyond the size shown
    std::optional<Run> run;
  };
  struct Level {
    SideState bid;
    SideState ask;
    std::int64_t buy = 0;
    std::int64_t sell = 0;
    std::int64_t neutral = 0;
    std::int64_t added = 0;  // window sums
    std::int64_t pulled = 0;
    std::int64_t consumed = 0;
    std::int32_t refills = 0;  // window count of refills while trading
    std::int32_t hidden = 0;   // window count of intervals with prints beyond the shown size
    std::int32_t history = 0;  // window entries that still name this level
    bool touched = false;      // in this interval's list
  };
  // Levels are nodes of the map: their addresses hold while they are in it, and a level is
  // only erased once idle, so neither in this interval's list nor named by the window.
  struct WindowEntry {
    std::int64_t at_ms;
    std::int64_t key;
    Level* level;
    std::int64_t added;
    std::int64_t pulled;
    std::int64_t consumed;
    std::int32_t refills;
    std::int32_t hidden;
  };

  Level* level_at(std::int64_t key);
  void change_size(book::Side side, std::int64_t key, std::int64_t delta);
  void expire(std::int64_t now_ms);
  static bool idle(const Level& level) noexcept;
  // The side's run when it goes on in this interval.
  Run* live_run(SideState& side) noexcept {
    return side.run && side.run->last_ms >= last_close_ms_ - kRunPauseMs ? &*side.run : nullptr;
  }

  std::size_t max_levels_;
  std::unordered_map<std::int64_t, Level> levels_;
  std::vector<std::pair<std::int64_t, Level*>> touched_;
  std::vector<Print> prints_;
  std::deque<WindowEntry> window_;
  std::optional<double> last_price_;
  std::int64_t last_close_ms_ = 0;
};

// The exchanges making up each side's size at the prices from `low_key` to `high_key`: per
// key, per side, (exchange, size) with one exchange's rows summed, largest first.
struct PriceExchanges {
  std::int64_t key = 0;
  std::vector<std::pair<std::string, std::int64_t>> bid;
  std::vector<std::pair<std::string, std::int64_t>> ask;
};
std::vector<PriceExchanges> exchanges_between(const book::L2Book& book, std::int64_t low_key,
                                              std::int64_t high_key);

}  // namespace orvalis::ladder
