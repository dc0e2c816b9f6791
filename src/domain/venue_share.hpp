// Who traded where: each exchange's share of the session's traded volume and of the shown
// book's displayed size on each side, in percent. Plain functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/book_view.hpp"
#include "domain/trade_log.hpp"

namespace orvalis::tape {

struct ExchangeSize {
  std::string exchange;
  std::int64_t size = 0;

  friend bool operator==(const ExchangeSize&, const ExchangeSize&) = default;
};

// The displayed size of each exchange on each side of one shown snapshot, summed over its
// levels, in the order first met from the best price.
struct ShownSizes {
  std::vector<ExchangeSize> bids;
  std::vector<ExchangeSize> asks;

  friend bool operator==(const ShownSizes&, const ShownSizes&) = default;
};

ShownSizes shown_sizes(const book::BookView& view);

// One exchange's row; a percent is absent while its whole (the volume, a side) is 0.
struct VenueShare {
  std::string exchange;
  std::int64_t volume = 0;
  std::optional<double> volume_percent;
  std::int64_t bid_size = 0;
  std::optional<double> bid_percent;
  std::int64_t ask_size = 0;
  std::optional<double> ask_percent;

  friend bool operator==(const VenueShare&, const VenueShare&) = default;
};

struct VenueShares {
  std::int64_t total_volume = 0;
  std::int64_t bid_size = 0;  // the shown book's displayed size per side
  std::int64_t ask_size = 0;
  // Every exchange that traded or shows on the book: busiest (by volume) first, then by
  // displayed size on both sides, then by name.
  std::vector<VenueShare> venues;

  friend bool operator==(const VenueShares&, const VenueShares&) = default;
};

// `total_volume` is that of every trade, also of exchanges `traded` does not list.
VenueShares venue_shares(const std::vector<VenueVolume>& traded, std::int64_t total_volume, const ShownSizes& shown);

}  // namespace orvalis::tape
