/*
 * Takes one snapshot of the book by aggregating each side to the same depth, and adds up the sizes
 * of such levels for the statistics.
 */
#include "domain/book_view.hpp"

#include <limits>
#include <utility>

namespace orvalis::book {

BookView view_book(const L2Book& book, std::size_t depth) {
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

std::int64_t visible_size(const std::vector<AggregatedLevel>& levels) {
  std::int64_t sum = 0;
  for (const auto& level : levels) {
    // Sizes come from the wire unchecked; an absurd sum pins at the limit, never wraps.
    if (__builtin_add_overflow(sum, level.total_size, &sum)) {
      // An addition can only overflow in the direction of the size being added, so that size's
      // sign picks the limit.
      sum = level.total_size > 0 ? std::numeric_limits<std::int64_t>::max()
                                 : std::numeric_limits<std::int64_t>::min();
    }
  }
  return sum;
}

}  // namespace orvalis::book
