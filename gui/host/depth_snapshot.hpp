// One "depth-update" snapshot, built from the book, the statistics and the volume values.
// Split from the depth task so the work of one snapshot can be measured on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/book.hpp"
#include "domain/metrics.hpp"
#include "payloads.hpp"

namespace orvalis_gui {

// What a snapshot takes from the book while the book is locked.
struct BookView {
  std::vector<orvalis::book::AggregatedLevel> bids;  // highest first, at most `depth`
  std::vector<orvalis::book::AggregatedLevel> asks;  // lowest first, at most `depth`
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
};

BookView view_book(const orvalis::book::L2Book& book, std::size_t depth);

// Summed total_size of the levels shown (not of the whole book).
std::int64_t visible_size(const std::vector<orvalis::book::AggregatedLevel>& levels);

DepthUpdatePayload make_depth_payload(BookView view, const orvalis::metrics::MetricsSnapshot& stats,
                                      double total_volume, double vwap);

}  // namespace orvalis_gui
