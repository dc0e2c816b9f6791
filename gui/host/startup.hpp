// The start-up steps of the program that need no window: logging, options, settings
// merge, the workspace with its recording, and each window's session with its automatic
// connect.
#pragma once

#include <spdlog/common.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alert_notifier.hpp"
#include "app_handle.hpp"
#include "command_line.hpp"
#include "host_values.hpp"
#include "session.hpp"
#include "settings.hpp"
#include "workspace.hpp"

namespace orvalis_gui {

// Colours unless NO_COLOR is set to a non-empty value (`no_color` is its value or null).
bool colour_wanted(const char* no_color);

// A console sink writing to `out` with the host's line layout: UTC timestamp, level,
// target and message.
spdlog::sink_ptr make_console_sink(std::FILE* out, bool colour);

// Installs the process-wide logger on standard output, threshold INFO.
void install_logging();

// A help request: its text is printed and the program exits with status 0.
struct HelpRequest {
  std::string text;
};

// Parses the command line. Any error other than a help request falls back to the
// default of every option, silently: values given correctly beside it are dropped too.
std::variant<orvalis::config::Args, HelpRequest> read_startup_options(int argc, const char* const* argv);

// The values the host starts with: the settings merged (a saved value wins, even when
// empty; one INFO line names the saved settings that replace a different option value) and
// the symbol, depth, depth rows and LULD switch from the options.
StartupValues make_startup_values(const orvalis::config::Args& args, const SavedSettings& saved);

std::string starting_line(std::string_view shell_name);

// What the program opens for the workspace beside what the options ask for.
struct WorkspaceSetup {
  // The runtime the alerts' delayed saves and the replay run on; needed for either.
  boost::asio::any_io_executor runtime;
  // The trader's alerts: those kept in `file` (none without one), evaluated on the windows'
  // trade paths and told to the desktop through `notifier` (may be null).
  struct Alerts {
    std::optional<std::filesystem::path> file;
    AlertNotifierPtr notifier;
  };
  std::optional<Alerts> alerts;  // none: no alerts (tests)
};

// The workspace every window shares, with its services opened before any window exists:
// the session recording when `values` ask for one (and replay nothing), the alerts `setup`
// asks for, and the recording to review when `values` name one (when it is no recording,
// the error "FILE: line N: ..." goes to the log and, later, to the window).
WorkspacePtr make_workspace(const StartupValues& values, const WorkspaceSetup& setup = {});

// The symbols of the windows opened at start beside the first: each --open symbol
// (normalised, blanks dropped, one the symbol check refuses logged and dropped) or, in a
// replay, each symbol of the recording but the first window's.
std::vector<std::string> more_windows(const Workspace& workspace, const StartupValues& values);

// Ends every session of the workspace still running (their connections closed), those of
// windows already gone included, and waits for them, up to `limit`: the program's last
// step before it ends.
void close_sessions(const Workspace& workspace, std::chrono::milliseconds limit);

// The setup hook's work for the first window: starts its session and, for a start-up
// symbol that is not blank once trimmed (and passes the symbol check: a refused one is
// logged), queues the automatic connect as its first job.
SessionPtr setup_app(const AppHandlePtr& app, const WorkspacePtr& workspace, const StartupValues& values);

}  // namespace orvalis_gui
