/*
 * Turns the domain's tape filter and venue shares into the page's payloads, copying the filter's
 * exchanges and moving the venue rows.
 */
#include "tape_payloads.hpp"

#include <utility>

namespace orvalis_gui {

TapeFilterPayload tape_filter_payload(const orvalis::tape::TapeFilter& filter) {
  return TapeFilterPayload{filter.min_size, filter.exchanges};
}

VenueSharePayload venue_share_payload(orvalis::tape::VenueShares shares) {
  return VenueSharePayload{shares.total_volume, shares.bid_size, shares.ask_size, std::move(shares.venues)};
}

}  // namespace orvalis_gui
