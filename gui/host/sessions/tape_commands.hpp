// The page's tape commands, each run as a job of the window's session: the tape filter the
// window keeps (told to the page in "tape-filter", also at each get_state), the venue
// panel's switch (while on, "venue-share" at most every 100 ms) and the export of the
// connection's trades as CSV. The filter is the tape's only: every trade still reaches the
// page, the statistics, the chart, the profile and the alerts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "contract/command_args.hpp"
#include "contract/command_result.hpp"
#include "domain/tape_filter.hpp"
#include "sessions/host_values.hpp"
#include "sessions/session.hpp"

namespace orvalis_gui {

// What a refused export in a replay window answers: the recording holds its trades.
inline constexpr const char* kReplayKeepsNoTrades = "This window replays a recording: it keeps no trades to export";
inline constexpr const char* kNoTradesYet = "No trades to export: the window has not connected yet";

// set_tape_filter {minSize, exchanges}: `exchanges` an array of names, or null (or left
// out) for every exchange.
struct TapeFilterArgs {
  std::uint64_t min_size = 0;
  std::optional<std::vector<std::string>> exchanges;
  static TapeFilterArgs read(ArgReader& args);
};

// export_trades {path}
struct ExportTradesArgs {
  std::string path;
  static ExportTradesArgs read(ArgReader& args);
};

// The size from which a print sounds (--print-sound at the --large-print threshold), 0 when
// none does.
std::uint64_t print_sound_from(const Preferences& preferences);

// "tape-filter" with the window's filter.
void emit_tape_filter(SessionState& session);

// Keeps `filter` as the window's (its connection's tape too) and tells the page: the way a
// restored workspace or another caller puts a filter in place.
void apply_tape_filter(SessionState& session, orvalis::tape::TapeFilter filter);

// The page's set_tape_filter: the domain's refusal, or the filter applied.
CommandError set_tape_filter(SessionState& session, std::uint64_t min_size,
                             std::optional<std::vector<std::string>> exchanges);

// The page shows (or hid) its venue panel. Shown, the shares follow at once and then at most
// every 100 ms while they change; a window that never connected hears of none traded. A
// replay window gets none.
void set_venue_panel(SessionState& session, bool shown);

// The title of the export's save dialog.
inline constexpr const char* kExportDialogTitle = "Export the trades";

// The file name the export's save dialog suggests: the symbol's trades of `date`
// ("ABAT-trades-2027-01-02.csv"; "trades-…" without a symbol).
std::string export_file_name(const std::optional<std::string>& symbol, const std::tm& date);

// The page's choose_export_path: asks the trader for the export's file in the save dialog
// and answers with the path chosen, null when cancelled, or the refusal (the export's own,
// given before any dialog; the window's). The dialog's wait runs on the runtime beside the
// session, never as its job: the window's other calls and its connection's reports go on
// while the dialog is open. The answer does not export: the page then calls export_trades.
void choose_export_path(SessionState& session, Reply reply);

// Writes the trades of the window's latest connection to `path` as CSV (off the runtime, so
// the other windows' work goes on), answering {path, trades, dropped}; or the refusal.
boost::asio::awaitable<CommandResult> export_trades(SessionState& session, std::string path);

}  // namespace orvalis_gui
