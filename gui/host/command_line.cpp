#include "command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>
#include <vector>

namespace orvalis::config {
namespace {

// Plain decimal text with an optional sign ('-' only for signed types), nothing else: no
// blanks, no fraction, no exponent, no base prefix.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text.front() == '-' && !std::is_signed_v<T>) return std::nullopt;
  if (text.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// CLI11 alone is not strict enough for our number options: it reads integers with base
// detection ("010" is octal, "0x10" hex) and lets a negative or overlong value wrap around in
// a 64-bit unsigned field. This transform runs before its conversion and hands it canonical
// decimal text only.
template <class T>
CLI::Validator decimal_in_range() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto value = parse_decimal<T>(text);
        if (!value) {
          return "value '" + text + "' is not a whole number from " +
                 std::to_string(std::numeric_limits<T>::min()) + " to " +
                 std::to_string(std::numeric_limits<T>::max());
        }
        text = std::to_string(*value);
        return {};
      },
      "", "");
}

// "N,M": two whole numbers, 0 < N < M, in plain decimal.
std::optional<std::vector<std::uint64_t>> parse_tiers(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto lower = parse_decimal<std::uint64_t>(text.substr(0, comma));
  const auto upper = parse_decimal<std::uint64_t>(text.substr(comma + 1));
  if (!lower || !upper || *lower == 0 || *lower >= *upper) return std::nullopt;
  return std::vector<std::uint64_t>{*lower, *upper};
}

CLI::Validator tiers_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (!parse_tiers(text)) return "value '" + text + "' is not two sizes N,M with 0 < N < M";
        return {};
      },
      "", "");
}

// The parser description of Args, bound to a record of its own that starts at the defaults,
// so the defaults the help shows are the ones a parse without the option yields.
class CommandLine {
 public:
  explicit CommandLine(std::string_view program_name)
      : app_(std::string(kAbout), std::string(program_name)) {
    // The help flag is added again after the options, so the help lists the options
    // first and in the order declared here.
    app_.set_help_flag();

    symbol_ = app_.add_option("SYMBOL", symbol_text_,
                              "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted");
    // The positional's name already is its value name.
    symbol_->type_name("");

    app_.add_option("--host", values_.host, "IBKR host")
        ->type_name("HOST")
        ->capture_default_str();
    add_number("--port", values_.port, "PORT", "IBKR port");
    add_number("--client-id", values_.client_id, "CLIENT_ID", "IBKR client ID");
    add_number("--ibkr-rows", values_.ibkr_rows, "IBKR_ROWS",
               "Number of depth rows to request from IBKR");
    add_number("--depth", values_.depth, "DEPTH",
               "Initial display depth (runtime-adjustable with +/- keys)");
    app_.add_option("--luld-ws-url", values_.luld_ws_url,
                    "Quillmere API LULD WebSocket URL (ws://host:port/api/ws/luld)")
        ->type_name("LULD_WS_URL")
        ->capture_default_str();
    app_.add_flag("--luld-enabled", values_.luld_enabled,
                  "Enable LULD price band display on startup");
    app_.add_flag("--chart", values_.chart, "Enable price chart on startup");
    app_.add_flag("--dom", values_.dom, "Show the price ladder (one fixed row per price) on startup");
    app_.add_option("--remote", values_.remote, "Remote WebSocket URL for L2 relay")
        ->type_name("REMOTE")
        ->capture_default_str();
    api_key_ = app_.add_option("--api-key", api_key_text_,
                               "API key for quillmere-api WebSocket endpoints (LULD and remote "
                               "L2) Can also embed in the URL as ?api_key=<key>");
    api_key_->type_name("API_KEY");
    app_.add_option("--log-level", values_.log_level,
                    "Log level (trace, debug, info, warn, error)")
        ->type_name("LOG_LEVEL")
        ->capture_default_str();
    app_.add_option("--log-file", values_.log_file, "Log file path")
        ->type_name("LOG_FILE")
        ->capture_default_str();
    record_ = app_.add_option("--record", record_text_,
                              "Record everything the relay sends, while connected, to FILE "
                              "(JSON Lines, appended)");
    record_->type_name("FILE");
    replay_ = app_.add_option("--replay", replay_text_,
                              "Review a recording made with --record in the window, with pause, speed "
                              "and seek, instead of connecting to the relay");
    replay_->type_name("FILE");
    add_number("--stale-after", values_.stale_after, "SECONDS",
               "Warn when the relay has sent nothing for SECONDS (0 = never)");
    add_number("--large-print", values_.large_print, "SIZE",
               "Highlight tape prints of at least SIZE shares (0 = never)");
    app_.add_option("--tape-colors", values_.tape_colors,
                    "Colour the tape's rows by the price's tick (tick) or by the side that took the "
                    "trade: buyer, seller or neither (side)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"tick", "side"}))
        ->capture_default_str();
    app_.add_flag("--quiet-alerts", values_.quiet_alerts, "Alerts that fire make no sound");
    tiers_ = app_.add_option("--tape-tiers", tiers_text_,
                             "Emphasise tape prints of at least N and of at least M shares, two tiers "
                             "below --large-print (e.g. 1000,5000)");
    tiers_->type_name("N,M")->check(tiers_check());
    app_.add_flag("--print-sound", values_.print_sound,
                  "Prints of at least --large-print shares that the tape shows make the alerts' short sound");
    app_.add_option("--open", open_text_,
                    "Open one more window for each symbol at start, beside the first (comma-separated, "
                    "e.g. TSLA,NVDA)")
        ->type_name("SYMBOLS");
    app_.add_flag("--new-window", values_.new_window,
                  "Open the window (on SYMBOL, when given) in the viewer already running, if there "
                  "is one; otherwise start as usual");
    app_.add_flag("--restore", values_.restore,
                  "Open the windows saved when the program last ended (workspace.json), each on its "
                  "symbol, in place of SYMBOL and --open");
    layout_ = app_.add_option("--layout", layout_text_,
                              "Open the windows of the layout saved as NAME, in place of SYMBOL and --open");
    layout_->type_name("NAME");

    app_.set_help_flag("-h,--help", "Print this help message and exit");
  }

  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return app_; }

  Args collected() const {
    Args args = values_;
    if (symbol_->count() > 0) args.symbol = symbol_text_;
    if (api_key_->count() > 0) args.api_key = api_key_text_;
    if (record_->count() > 0) args.record = record_text_;
    if (replay_->count() > 0) args.replay = replay_text_;
    if (layout_->count() > 0) args.layout = layout_text_;
    if (tiers_->count() > 0) args.tape_tiers = parse_tiers(tiers_text_).value_or(std::vector<std::uint64_t>{});
    // Blanks around each symbol are the normalising's business; empty items are skipped.
    std::size_t from = 0;
    while (from <= open_text_.size()) {
      const std::size_t comma = std::min(open_text_.find(',', from), open_text_.size());
      std::string item = open_text_.substr(from, comma - from);
      if (item.find_first_not_of(" \t") != std::string::npos) args.open.push_back(std::move(item));
      from = comma + 1;
    }
    return args;
  }

 private:
  template <class T>
  void add_number(std::string name, T& field, std::string value_name, std::string help) {
    app_.add_option(std::move(name), field, std::move(help))
        ->type_name(std::move(value_name))
        ->transform(decimal_in_range<T>())
        ->capture_default_str();
  }

  CLI::App app_;
  Args values_;
  std::string symbol_text_;
  std::string api_key_text_;
  std::string record_text_;
  std::string replay_text_;
  std::string open_text_;
  std::string layout_text_;
  CLI::Option* layout_ = nullptr;
  std::string tiers_text_;
  CLI::Option* symbol_ = nullptr;
  CLI::Option* tiers_ = nullptr;
  CLI::Option* api_key_ = nullptr;
  CLI::Option* record_ = nullptr;
  CLI::Option* replay_ = nullptr;
};

// The parser's standard failure text (what was wrong, then a hint to run with --help) with
// the usage line between the two.
std::string failure_message(const CLI::App& app, const CLI::Error& error) {
  std::string text = CLI::FailureMessage::simple(&app, error);
  const std::size_t after_what = std::string(error.what()).size() + 1;
  text.insert(after_what, CLI::Formatter().make_usage(&app, app.get_name()));
  return text;
}

ParseErrorKind kind_of(const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) return ParseErrorKind::unknown_argument;
  if (dynamic_cast<const CLI::ConversionError*>(&error) ||
      dynamic_cast<const CLI::ValidationError*>(&error)) {
    return ParseErrorKind::invalid_value;
  }
  // A missing value is found by find_value_misuse over the same tokens before this is
  // consulted, so what is left of this class is an option given more than once.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return ParseErrorKind::repeated_option;
  return ParseErrorKind::other;
}

// Two mistakes CLI11 lets through, found by walking the tokens the way it splits them:
// a flag given a value ("--luld-enabled=true" is read as true, "=false" as false), and an
// option whose separate value is missing because the next token is another option
// ("--remote --chart" would make "--chart" the URL).
std::optional<ParseError> find_value_misuse(const CLI::App& app,
                                            const std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "--") break;  // everything after it is positional
    std::string name;
    std::string value;
    if (!CLI::detail::split_long(tokens[i], name, value)) continue;
    const CLI::Option* option = app.get_option_no_throw("--" + name);
    if (option == nullptr) continue;  // unrecognised; the parser reports it
    const bool given_inline = tokens[i].find('=') != std::string::npos;
    if (option->get_expected_max() == 0) {
      if (!given_inline) continue;
      const CLI::ArgumentMismatch error("--" + name + ": a flag takes no value, but was given '" +
                                        value + "'");
      return ParseError{ParseErrorKind::flag_with_value, failure_message(app, error)};
    }
    if (given_inline) continue;
    const bool next_is_value = i + 1 < tokens.size() && tokens[i + 1].rfind("--", 0) != 0;
    if (!next_is_value) {
      const auto error =
          CLI::ArgumentMismatch::TypedAtLeast(option->get_name(), 1, option->get_type_name());
      return ParseError{ParseErrorKind::missing_value, failure_message(app, error)};
    }
    ++i;  // the option's value
  }
  return std::nullopt;
}

// CLI11 reads "--depth=" as "--depth" and takes the next argument as its value. An empty
// value after "=" is meant as the value itself, so it is handed over as a token of its own.
std::vector<std::string> split_empty_inline_values(const CLI::App& app,
                                                   const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  bool positional_only = false;
  for (const auto& token : tokens) {
    positional_only = positional_only || token == "--";
    std::string name;
    std::string value;
    if (!positional_only && !token.empty() && token.back() == '=' &&
        CLI::detail::split_long(token, name, value) && value.empty()) {
      const CLI::Option* option = app.get_option_no_throw("--" + name);
      if (option != nullptr && option->get_expected_max() > 0) {
        out.push_back("--" + name);
        out.emplace_back();
        continue;
      }
    }
    out.push_back(token);
  }
  return out;
}

}  // namespace

Args default_args() { return Args{}; }

std::string executable_name(const char* argv0) {
  if (argv0 == nullptr) return std::string(kCommandName);
  const std::string_view path(argv0);
  const std::string_view file = path.substr(path.find_last_of('/') + 1);
  return file.empty() ? std::string(kCommandName) : std::string(file);
}

std::string help_text(std::string_view program_name) {
  CommandLine command_line(program_name);
  return command_line.app().help();
}

ParseResult parse_args(int argc, const char* const* argv) {
  CommandLine command_line(executable_name(argc > 0 ? argv[0] : nullptr));
  CLI::App& app = command_line.app();

  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) tokens.emplace_back(argv[i]);
  }

  std::optional<ParseError> parser_error;
  try {
    std::vector<std::string> cli_tokens = split_empty_inline_values(app, tokens);
    // CLI11 takes the arguments last-first.
    app.parse(std::vector<std::string>(cli_tokens.rbegin(), cli_tokens.rend()));
  } catch (const CLI::CallForHelp&) {
    return ParseError{ParseErrorKind::help_requested, app.help()};
  } catch (const CLI::ParseError& error) {
    parser_error = ParseError{kind_of(error), failure_message(app, error)};
  }
  // Checked even when CLI11 failed: its own error for these cases (if any) names a symptom.
  if (auto misuse = find_value_misuse(app, tokens)) return *std::move(misuse);
  if (parser_error) return *std::move(parser_error);
  Args args = command_line.collected();
  // The tiers lie below the large-print threshold, when there is one.
  if (!args.tape_tiers.empty() && args.large_print > 0 && args.tape_tiers.back() >= args.large_print) {
    const CLI::ValidationError error("--tape-tiers", "the upper tier " + std::to_string(args.tape_tiers.back()) +
                                                         " is not below --large-print " +
                                                         std::to_string(args.large_print));
    return ParseError{ParseErrorKind::invalid_value, failure_message(app, error)};
  }
  return args;
}

}  // namespace orvalis::config
