// The start-up steps of the program that need no window: logging, options, settings
// merge and the setup of the shared state with the automatic connect.
#pragma once

#include <spdlog/common.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "command_line.hpp"
#include "settings.hpp"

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

// The values AppState starts with: the settings merged (a saved value wins, even when
// empty) and the symbol, depth, depth rows and LULD switch from the options.
StartupValues make_startup_values(const orvalis::config::Args& args, const SavedSettings& saved);

std::string starting_line(std::string_view shell_name);

// The setup hook's work: creates the shared state, opens the session recording when one is
// asked for and, for a start-up symbol that is not blank once trimmed, spawns the automatic
// connect without waiting for it.
AppStatePtr setup_app(const AppHandlePtr& app, const StartupValues& values);

}  // namespace orvalis_gui
