// The values the host starts with and keeps: the trader's preferences from the options, the
// merged start-up values, and what one window shows and its page can change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/tape_filter.hpp"
#include "events.hpp"
#include "settings.hpp"
#include "window_view.hpp"

namespace orvalis_gui {

// The trader's display preferences, fixed for the run by the options.
struct Preferences {
  std::uint64_t large_print = 10000;  // shares from which a tape print is large; 0 = off
  std::uint32_t stale_after = 5;      // seconds of relay silence before the warning; 0 = off
  bool chart = false;                 // the price chart shown at start
  std::string tape_colors = "tick";   // tape rows by the price's "tick" or by the "side" that took the trade
  bool quiet_alerts = false;          // fired alerts make no sound
  std::vector<std::uint64_t> tape_tiers{};  // the two tiers below large_print, ascending; empty = none
  bool print_sound = false;               // large prints sound the alert's short sound
  bool dom = false;                   // the price ladder shown at start
};

// Values from the options and the settings file that the host starts with.
struct StartupValues {
  Preferences preferences;
  AppSettings settings;
  std::optional<std::string> symbol;  // as typed on the command line
  std::optional<std::string> record;  // the session recording's file
  std::optional<std::string> replay;  // the recording to review instead of connecting
  std::vector<std::string> open;      // symbols of the windows opened at start beside the first
  std::size_t depth = 15;
  std::int32_t ibkr_rows = 10;
  bool luld_enabled = false;
  std::optional<std::string> restore;  // the saved windows to open: "" the workspace, else a layout's name
};

// What one window shows and what its page reads and changes.
struct SessionValues {
  std::optional<std::string> symbol;  // set at connect, never cleared
  bool connected = false;
  std::optional<CompanyInfoPayload> company_info;
  std::size_t depth = 15;  // levels per side sent to the page
  std::int32_t ibkr_rows = 10;
  bool stats_visible = true;
  bool always_on_top = false;
  bool luld_enabled = false;
  bool replay = false;  // the window replays a recording instead of connecting
  WindowView view;      // link group, zoom, chart and split
  orvalis::tape::TapeFilter tape_filter;  // what the tape shows; kept across connects
  bool venue_panel = false;               // the page shows its venue panel
};

// A window's values before its first connect: the depth, depth rows and LULD switch as the
// options say.
inline SessionValues initial_values(const StartupValues& start) {
  SessionValues values;
  values.depth = start.depth;
  values.ibkr_rows = start.ibkr_rows;
  values.luld_enabled = start.luld_enabled;
  return values;
}

}  // namespace orvalis_gui
