/*
 * Joins traded volume and displayed book sizes by exchange name into one row per exchange.
 * shown_sizes folds the levels of a view into sums per side; venue_shares totals the sides, fills
 * the rows, and only then works out percentages and sorts, because each percentage needs its
 * finished whole.
 */
#include "domain/venue_share.hpp"

#include <algorithm>
#include <tuple>

#include "domain/saturating.hpp"

namespace orvalis::tape {
namespace {

// The linear search keeps entries in the order first met, which ShownSizes documents.
void add_size(std::vector<ExchangeSize>& sizes, const std::string& exchange, std::int64_t size) {
  for (auto& entry : sizes) {
    if (entry.exchange != exchange) continue;
    entry.size = domain::add_saturating(entry.size, size);
    return;
  }
  sizes.push_back(ExchangeSize{exchange, size});
}

std::vector<ExchangeSize> side_sizes(const std::vector<book::AggregatedLevel>& levels) {
  std::vector<ExchangeSize> sizes;
  for (const auto& level : levels) {
    for (const auto& [exchange, size] : level.exchanges) add_size(sizes, exchange, size);
  }
  return sizes;
}

std::int64_t sum(const std::vector<ExchangeSize>& sizes) {
  std::int64_t total = 0;
  for (const auto& entry : sizes) total = domain::add_saturating(total, entry.size);
  return total;
}

// Multiplied before the division, so that 600 of 1000 is 60 and not 60.00000000000001.
std::optional<double> percent(std::int64_t part, std::int64_t whole) {
  // A whole of zero or less gives no percentage, which also keeps zero out of the division.
  if (whole <= 0) return std::nullopt;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// The reference holds only until the next call, which may grow the vector and move its rows, so
// callers assign through it at once.
VenueShare& row_of(std::vector<VenueShare>& rows, const std::string& exchange) {
  for (auto& row : rows) {
    if (row.exchange == exchange) return row;
  }
  VenueShare& row = rows.emplace_back();
  row.exchange = exchange;
  return row;
}

}  // namespace

ShownSizes shown_sizes(const book::BookView& view) { return ShownSizes{side_sizes(view.bids), side_sizes(view.asks)}; }

VenueShares venue_shares(const std::vector<VenueVolume>& traded, std::int64_t total_volume, const ShownSizes& shown) {
  VenueShares out;
  // Taken as given and not summed from `traded`, so the volume percentages can add up to less than
  // 100.
  out.total_volume = total_volume;
  out.bid_size = sum(shown.bids);
  out.ask_size = sum(shown.asks);
  for (const auto& venue : traded) row_of(out.venues, venue.exchange).volume = venue.volume;
  for (const auto& entry : shown.bids) row_of(out.venues, entry.exchange).bid_size = entry.size;
  for (const auto& entry : shown.asks) row_of(out.venues, entry.exchange).ask_size = entry.size;
  for (auto& row : out.venues) {
    row.volume_percent = percent(row.volume, out.total_volume);
    row.bid_percent = percent(row.bid_size, out.bid_size);
    row.ask_percent = percent(row.ask_size, out.ask_size);
  }
  std::sort(out.venues.begin(), out.venues.end(), [](const VenueShare& a, const VenueShare& b) {
    const auto shown_a = domain::add_saturating(a.bid_size, a.ask_size);
    const auto shown_b = domain::add_saturating(b.bid_size, b.ask_size);
    // Volume and displayed size have a and b swapped to sort descending; the name does not, so on
    // equal numbers "A" comes before "B".
    return std::tie(b.volume, shown_b, a.exchange) < std::tie(a.volume, shown_a, b.exchange);
  });
  return out;
}

}  // namespace orvalis::tape
