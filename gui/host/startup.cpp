/*
 * Carries the program from its command line to a running shared state. The options are parsed
 * first, then combined with the saved settings into StartupValues, from which setup_app builds the
 * AppState that the caller keeps. Logging is installed separately and should come first, since the
 * automatic connect reports its failure only through the log. That connect runs as a coroutine on
 * the app's executor, so setup_app returns without knowing its outcome.
 */
#include "startup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <memory>

#include "connection.hpp"
#include "session_recording.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

// Level names as the log lines show them, right-aligned to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // Levels above warn, critical included, share the default branch and show as ERROR.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a formatter by cloning its custom flags; this one has no state, so a new
  // instance is enough.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Takes its arguments by value because the coroutine outlives the setup_app call that spawns it;
// the frame must own them.
boost::asio::awaitable<void> auto_connect(AppHandlePtr app, AppStatePtr state, std::string symbol) {
  if (auto error = co_await connect_inner(std::move(app), std::move(state), std::move(symbol))) {
    orvalis::log::get(orvalis::log::kGui)->error("Auto-connect failed: {}", *error);
  }
}

}  // namespace

bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

spdlog::sink_ptr make_console_sink(std::FILE* out, bool colour) {
  using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  // The mode is forced either way, so the caller's choice holds even when the output is not a
  // terminal.
  auto sink = std::make_shared<Sink>(out, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before set_pattern, which compiles the pattern and looks up '*' at that
  // moment. %^ and %$ limit the colour to the level name, and the literal Z is true only because
  // the formatter was built with UTC time.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

void install_logging() {
  orvalis::log::install({make_console_sink(stdout, colour_wanted(std::getenv("NO_COLOR")))},
                        spdlog::level::info);
}

std::variant<orvalis::config::Args, HelpRequest> read_startup_options(int argc, const char* const* argv) {
  auto parsed = orvalis::config::parse_args(argc, argv);
  if (parsed.ok()) return parsed.args();
  if (parsed.error().kind == orvalis::config::ParseErrorKind::help_requested) {
    return HelpRequest{parsed.error().message};
  }
  return orvalis::config::default_args();
}

StartupValues make_startup_values(const orvalis::config::Args& args, const SavedSettings& saved) {
  StartupValues values;
  // The options act as the base that saved values override.
  values.settings = merge_settings(saved, AppSettings{args.remote, args.api_key, args.luld_ws_url});
  values.symbol = args.symbol;
  values.record = args.record;
  values.depth = args.depth;
  values.ibkr_rows = args.ibkr_rows;
  values.luld_enabled = args.luld_enabled;
  values.preferences = Preferences{args.large_print, args.stale_after, args.chart};
  return values;
}

std::string starting_line(std::string_view shell_name) {
  return "Starting Orvalis GUI (" + std::string(shell_name) + ")";
}

AppStatePtr setup_app(const AppHandlePtr& app, const StartupValues& values) {
  auto state = std::make_shared<AppState>(values);
  // Started before the connect is spawned, so the recording is set up by the time the connect can
  // run.
  if (values.record) start_recording(app, state, *values.record);
  if (values.symbol) {
    std::string symbol = normalize_symbol(*values.symbol);
    if (!symbol.empty()) {
      // The strand keeps the coroutine's steps from running at the same time on a multi-threaded
      // executor. state is copied because it is still returned below, while detached discards the
      // result, which is why auto_connect logs the error itself.
      boost::asio::co_spawn(boost::asio::make_strand(app->executor()), auto_connect(app, state, std::move(symbol)),
                            boost::asio::detached);
    }
  }
  return state;
}

}  // namespace orvalis_gui
