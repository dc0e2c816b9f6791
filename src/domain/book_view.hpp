// What one shown snapshot takes from the book: both sides aggregated to the display depth
// with their best prices, and the sizes the statistics are fed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/book.hpp"

namespace orvalis::book {

struct BookView {
  std::vector<AggregatedLevel> bids;  // highest first, at most `depth`
  std::vector<AggregatedLevel> asks;  // lowest first, at most `depth`
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;

  friend bool operator==(const BookView&, const BookView&) = default;
};

BookView view_book(const L2Book& book, std::size_t depth);

// Summed total_size of the levels shown (not of the whole book).
std::int64_t visible_size(const std::vector<AggregatedLevel>& levels);

}  // namespace orvalis::book
