/*
 * Builds a depth event's payload in three steps, of which only the first touches the book:
 * view_book takes the top levels, visible_size sums a side for the statistics, and
 * make_depth_payload joins both with the volume figures.
 */
#include "depth_snapshot.hpp"

#include <limits>
#include <utility>

namespace orvalis_gui {

BookView view_book(const orvalis::book::L2Book& book, std::size_t depth) {
  using orvalis::book::L2Book;
  BookView view;
  auto bids = L2Book::aggregate_side(book.bids(), depth, true);
  auto asks = L2Book::aggregate_side(book.asks(), depth, false);
  view.bids = std::move(bids.levels);
  view.asks = std::move(asks.levels);
  view.best_bid = bids.best;
  view.best_ask = asks.best;
  view.update_count = book.update_count();
  return view;
}

std::int64_t visible_size(const std::vector<orvalis::book::AggregatedLevel>& levels) {
  std::int64_t sum = 0;
  for (const auto& level : levels) {
    // Sizes come from the wire unchecked; an absurd sum pins at the limit, never wraps.
    if (__builtin_add_overflow(sum, level.total_size, &sum)) {
      // The builtin has already stored the wrapped sum, so it is replaced here. Overflow needs two
      // operands of the same sign, so the level's sign tells which limit was passed: the maximum
      // plus 10 stays at the maximum.
      sum = level.total_size > 0 ? std::numeric_limits<std::int64_t>::max()
                                 : std::numeric_limits<std::int64_t>::min();
    }
  }
  return sum;
}

DepthUpdatePayload make_depth_payload(BookView view, const orvalis::metrics::MetricsSnapshot& stats,
                                      double total_volume, double vwap) {
  DepthUpdatePayload p;
  p.bids = std::move(view.bids);
  p.asks = std::move(view.asks);
  // With one side empty the spread keeps its default. A bid above the ask gives a negative spread,
  // passed on as it is.
  if (view.best_bid && view.best_ask) p.spread = *view.best_ask - *view.best_bid;
  p.best_bid = view.best_bid;
  p.best_ask = view.best_ask;
  p.update_count = view.update_count;
  p.pressure = stats.pressure;
  p.pressure_z = stats.pressure_z;
  p.cumulative_delta = stats.cumulative_delta;
  p.upticks = stats.upticks;
  p.downticks = stats.downticks;
  p.total_volume = total_volume;
  p.vwap = vwap;
  return p;
}

}  // namespace orvalis_gui
