// What the page's commands answer with, beyond null: each a record with its field list,
// written as JSON by payload_json.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "events.hpp"
#include "payload_json.hpp"

namespace orvalis_gui {

// Result of get_state.
struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::size_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = true;
  bool always_on_top = false;
};
BOOST_DESCRIBE_STRUCT(StatePayload, (),
                      (symbol, connected, depth, ibkr_rows, company_info, stats_visible, always_on_top))

// Result of get_settings; the API key in clear (the page's settings dialog needs it).
struct SettingsPayload {
  std::string remote;
  std::string api_key;
  std::string luld_ws_url;
};
BOOST_DESCRIBE_STRUCT(SettingsPayload, (), (remote, api_key, luld_ws_url))

// Result of get_preferences: what the page needs of the options beyond get_state, and the
// window's LULD switch (its checkbox shows whether the feed runs).
struct PreferencesPayload {
  std::uint64_t large_print = 0;
  std::uint32_t stale_after = 0;
  bool chart = false;
  bool recording = false;
  std::string tape_colors = "tick";
  bool luld_enabled = false;
  std::optional<std::vector<std::uint64_t>> tape_tiers;  // [lower, upper] below large_print, or null
  bool print_sound = false;
};
BOOST_DESCRIBE_STRUCT(PreferencesPayload, (),
                      (large_print, stale_after, chart, recording, tape_colors, luld_enabled, tape_tiers, print_sound))

AlertPayload alert_payload(const orvalis::alerts::Alert& alert);
std::vector<AlertPayload> alert_payloads(const std::vector<orvalis::alerts::Alert>& alerts);

}  // namespace orvalis_gui
