// The command-line option record shared by every front end of the library, and its parser.
// Parsing never prints and never exits: the caller decides what a help request or a bad
// command line means for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalis::config {

// The command's own name; the usage line shows the running executable's file name instead.
inline constexpr std::string_view kCommandName = "orvalis";
inline constexpr std::string_view kAbout = "Level II market depth viewer";

// Loopback, so that a default start never sends traffic to another machine.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::string_view kDefaultRemote = "ws://127.0.0.1:30083/api/ws/l2";
inline constexpr std::string_view kDefaultLuldWsUrl = "ws://127.0.0.1:30083/api/ws/luld";

struct Args {
  std::optional<std::string> symbol;
  std::string host{kDefaultHost};
  std::uint16_t port = 30401;
  std::int32_t client_id = 1100;
  std::int32_t ibkr_rows = 10;
  std::size_t depth = 15;
  std::string luld_ws_url{kDefaultLuldWsUrl};
  bool luld_enabled = false;
  bool chart = false;
  std::string remote{kDefaultRemote};
  std::optional<std::string> api_key;
  std::string log_level = "info";
  std::string log_file = "/tmp/orvalis-tui.log";
  // The trader's tools beyond the ladder.
  std::optional<std::string> record;  // JSON Lines file the relay's frames are recorded to
  std::optional<std::string> replay;  // a recording to review in the window, with no relay
  std::vector<std::string> open;      // one more window for each of these symbols at start
  bool new_window = false;            // ask a running viewer for a window instead of starting
  std::uint32_t stale_after = 5;      // seconds of relay silence before the warning; 0 = off
  std::uint64_t large_print = 10000;  // shares from which a print is large; 0 = off
  std::string tape_colors = "tick";   // tape rows coloured by "tick" (price move) or "side" (aggressor)
  bool quiet_alerts = false;          // fired alerts make no sound
  bool restore = false;               // open the windows saved at the last end
  std::optional<std::string> layout;  // open the windows of this named layout
  std::vector<std::uint64_t> tape_tiers;  // two print sizes below large_print, ascending; empty = none
  bool print_sound = false;               // large prints make the alerts' short sound
  bool dom = false;                   // the price ladder shown at start

  bool operator==(const Args&) const = default;
};

// Every field at its built-in default; symbol and api_key absent.
Args default_args();

enum class ParseErrorKind {
  help_requested,      // -h or --help; the message is the help text
  unknown_argument,    // an unrecognised option (also --version) or a second positional
  invalid_value,       // not a number of the option's type, or outside its range
  missing_value,       // an option that takes a value was given none
  flag_with_value,     // --flag=value
  repeated_option,     // an option that takes a value was given more than once
  other,
};

struct ParseError {
  ParseErrorKind kind;
  // For a help request the help text; otherwise what was wrong, the usage line and a hint
  // to run with --help.
  std::string message;
};

class ParseResult {
 public:
  ParseResult(Args args) : value_(std::move(args)) {}
  ParseResult(ParseError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Args>(value_); }
  const Args& args() const { return std::get<Args>(value_); }
  const ParseError& error() const { return std::get<ParseError>(value_); }

 private:
  std::variant<Args, ParseError> value_;
};

// argv[0] is used only for the executable's file name in the usage line.
ParseResult parse_args(int argc, const char* const* argv);

// The help text, with `program_name` in the usage line.
std::string help_text(std::string_view program_name = kCommandName);

// The file name of the executable as shown in the usage line: the last path component of
// argv[0], or the command name when argv[0] is missing or has no file name.
std::string executable_name(const char* argv0);

}  // namespace orvalis::config
