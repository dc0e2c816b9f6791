// What the host tells the page of the window's tape beyond each trade: the tape filter it
// keeps ("tape-filter"), the venue shares ("venue-share") and what an export wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/tape_filter.hpp"
#include "domain/venue_share.hpp"
#include "payload_json.hpp"

namespace orvalis::tape {
// One exchange's row of the venue panel, as the page reads it.
BOOST_DESCRIBE_STRUCT(VenueShare, (), (exchange, volume, volume_percent, bid_size, bid_percent, ask_size, ask_percent))
}  // namespace orvalis::tape

namespace orvalis_gui {

// The window's tape filter, after set_tape_filter and at each get_state: the tape shows
// trades of at least `min_size` shares on the `exchanges` named (null: every exchange).
struct TapeFilterPayload {
  static constexpr std::string_view kName = "tape-filter";
  std::uint64_t min_size = 0;
  std::optional<std::vector<std::string>> exchanges;
};
BOOST_DESCRIBE_STRUCT(TapeFilterPayload, (), (min_size, exchanges))

TapeFilterPayload tape_filter_payload(const orvalis::tape::TapeFilter& filter);

// Who traded where, while the page shows its venue panel: the connection's traded volume,
// the shown book's displayed size per side, and each exchange's share of them.
struct VenueSharePayload {
  static constexpr std::string_view kName = "venue-share";
  std::int64_t total_volume = 0;
  std::int64_t bid_size = 0;
  std::int64_t ask_size = 0;
  std::vector<orvalis::tape::VenueShare> venues;
};
BOOST_DESCRIBE_STRUCT(VenueSharePayload, (), (total_volume, bid_size, ask_size, venues))

VenueSharePayload venue_share_payload(orvalis::tape::VenueShares shares);

// Result of export_trades: the file written, its trade lines, and the connection's oldest
// trades the log's bound had let go before it (none in a session of up to a million).
struct ExportTradesPayload {
  std::string path;
  std::uint64_t trades = 0;
  std::uint64_t dropped = 0;
};
BOOST_DESCRIBE_STRUCT(ExportTradesPayload, (), (path, trades, dropped))

}  // namespace orvalis_gui
