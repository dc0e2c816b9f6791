/*
 * Carries the start from the command line and saved settings to running sessions. Both are folded
 * into StartupValues, make_workspace opens the recorder, alerts and replay those values ask for,
 * and setup_app starts a session and queues its first job. A replay changes the path throughout:
 * no recorder is opened, windows take their symbols from the recording, and --open is ignored. A
 * recording that cannot be opened or a refused symbol is logged and the start goes on.
 */
#include "startup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <memory>

#include "alert_service.hpp"
#include "connection.hpp"
#include "replay_window.hpp"
#include "session_recording.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

// Level names as the log lines show them, right-aligned to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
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
  // pattern_formatter copies its custom flags through clone(), so a copied formatter still prints
  // '*' as the level.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// `symbol` is held by reference across the co_await, so the job that owns the string must outlive
// this coroutine. A failure ends in the log and is not passed on.
boost::asio::awaitable<void> auto_connect(SessionState& session, const std::string& symbol) {
  if (auto error = co_await connect_inner(session, symbol)) {
    orvalis::log::get(orvalis::log::kGui)->error("Auto-connect failed: {}", *error);
  }
}

}  // namespace

bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

spdlog::sink_ptr make_console_sink(std::FILE* out, bool colour) {
  using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  auto sink = std::make_shared<Sink>(out, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // add_flag has to come before set_pattern, which looks up '*' as it compiles the pattern. %^ and
  // %$ limit the colour to the level.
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
  const AppSettings from_options{args.remote, args.api_key, args.luld_ws_url};
  values.settings = merge_settings(saved, from_options);
  // Without this line the viewer would connect to the file's relay with no word of why.
  // The names only: never a value (the key's least of all).
  if (const auto names = overridden_options(saved, from_options); !names.empty()) {
    std::string settings;
    std::string options;
    for (const auto name : names) {
      settings += (settings.empty() ? "\"" : ", \"") + std::string(name) + "\"";
      options += (options.empty() ? "--" : ", --") + std::string(name);
    }
    // Only the option list changes: a name x_y stays "x_y" for the settings file and becomes --x-y
    // for the command line.
    std::replace(options.begin(), options.end(), '_', '-');
    const auto file = config_path();
    orvalis::log::get(orvalis::log::kGui)
        ->info("Using {} from the settings file{} in place of {}", settings, file ? " " + file->string() : "", options);
  }
  values.symbol = args.symbol;
  values.record = args.record;
  values.replay = args.replay;
  values.open = args.open;
  // --layout wins when both are given; --restore alone still sets `restore`, but names no layout.
  if (args.layout) values.restore = *args.layout;
  else if (args.restore) values.restore = std::string();
  values.depth = args.depth;
  values.ibkr_rows = args.ibkr_rows;
  values.luld_enabled = args.luld_enabled;
  // Filled by position: the order must follow the fields of Preferences, since two swapped values
  // of one type would still compile.
  values.preferences = Preferences{args.large_print, args.stale_after, args.chart, args.tape_colors, args.quiet_alerts,
                                   args.tape_tiers, args.print_sound};
  values.preferences.dom = args.dom;
  return values;
}

std::string starting_line(std::string_view shell_name) {
  return "Starting Orvalis GUI (" + std::string(shell_name) + ")";
}

namespace {

// The desk ends up in the workspace's own services, so it holds the workspace weakly: a strong
// pointer would keep both alive for good. Each emit locks it anew and is dropped once the
// workspace is gone.
AlertDeskPtr open_alerts(const std::weak_ptr<Workspace>& workspace, WorkspaceSetup::Alerts alerts,
                         boost::asio::any_io_executor executor) {
  auto service = std::make_shared<AlertService>(AlertsFile(std::move(alerts.file)), random_id_seed());
  return std::make_shared<AlertDesk>(std::move(service), std::move(alerts.notifier), std::move(executor),
                                     [workspace](std::function<void(AppHandle&)> emit) {
                                       if (auto ws = workspace.lock()) ws->emit_to_every_window(std::move(emit));
                                     });
}

// Needs values.replay set and services.alerts already filled, because the deck is given that
// pointer here. On failure services.replay stays null and replay_error holds the text, which is
// logged before it is moved away.
void open_replay(WorkspaceServices& services, const StartupValues& values, boost::asio::any_io_executor executor) {
  const Preferences& preferences = values.preferences;
  ReplayDeck::Options options{.ibkr_rows = values.ibkr_rows,
                              .large_print = preferences.large_print,
                              .trade_sides = preferences.tape_colors == "side",
                              .alerts = services.alerts};
  auto opened = ReplayDeck::open(*values.replay, std::move(executor), std::move(options));
  if (auto* error = std::get_if<std::string>(&opened)) {
    orvalis::log::get(orvalis::log::kGui)->error("{}", *error);
    services.replay_error = std::move(*error);
    return;
  }
  services.replay = std::move(std::get<ReplayDeckPtr>(opened));
}

}  // namespace

// The callback captures both arguments by reference, so it must have run by the time this returns.
// Alerts are opened before the replay, which is handed them.
WorkspacePtr make_workspace(const StartupValues& values, const WorkspaceSetup& setup) {
  return Workspace::make(values, [&values, &setup](const std::weak_ptr<Workspace>& workspace) {
    WorkspaceServices services;
    if (values.record && !values.replay) services.recorder = open_recording(workspace, *values.record);
    if (setup.alerts) services.alerts = open_alerts(workspace, *setup.alerts, setup.runtime);
    if (values.replay) open_replay(services, values, setup.runtime);
    return services;
  });
}

namespace {

// The symbol the first window of a replay shows: the one named on the command line when
// the recording has it, else the recording's first.
std::optional<std::string> first_replay_symbol(const ReplayDeck& deck, const StartupValues& values) {
  const auto& symbols = deck.opened_symbols();
  const std::string named = values.symbol ? normalize_symbol(*values.symbol) : std::string();
  if (std::find(symbols.begin(), symbols.end(), named) != symbols.end()) return named;
  if (!symbols.empty()) return symbols.front();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> more_windows(const Workspace& workspace, const StartupValues& values) {
  std::vector<std::string> symbols;
  if (const auto& deck = workspace.replay()) {
    // Chosen by the same function as in setup_app, so the symbol left out here is the one the
    // first window shows. With AAA, BBB and CCC recorded and BBB named, the first window shows BBB
    // and this returns AAA and CCC.
    const auto first = first_replay_symbol(*deck, values);
    for (const auto& symbol : deck->opened_symbols()) {
      if (symbol != first) symbols.push_back(symbol);
    }
    return symbols;
  }
  // Replaying without a deck gives no further windows, and --open is not consulted.
  if (workspace.replaying()) return symbols;
  for (const auto& symbol : values.open) {
    std::string normalized = normalize_symbol(symbol);
    if (auto refusal = symbol_refusal(normalized)) {
      orvalis::log::get(orvalis::log::kGui)->warn("No window for a symbol of --open: {}", *refusal);
    } else if (!normalized.empty()) {
      symbols.push_back(std::move(normalized));
    }
  }
  return symbols;
}

// Blocks the calling thread, which must not be one the sessions need in order to run, or their
// closing could not advance before the deadline. All closings are started before the first wait,
// so none has to wait for another to finish.
void close_sessions(const Workspace& workspace, std::chrono::milliseconds limit) {
  std::vector<std::future<void>> closed;
  for (const auto& session : workspace.running_sessions()) {
    closed.push_back(boost::asio::co_spawn(session->executor(), close_session(session), boost::asio::use_future));
  }
  // One deadline for all: with three sessions and a limit of 2000 ms the wait is at most about 2
  // s, not 6.
  const auto until = std::chrono::steady_clock::now() + limit;
  // get() is not called, so an exception from close_session stays in its future. These futures do
  // not block when destroyed, so a late session does not hold up the return.
  for (auto& done : closed) (void)done.wait_until(until);
}

SessionPtr setup_app(const AppHandlePtr& app, const WorkspacePtr& workspace, const StartupValues& values) {
  if (workspace->replaying()) {
    // The window replays the recording's first symbol (or the one named, when the file has it).
    SessionValues replaying = initial_values(values);
    replaying.replay = true;
    // Without a deck the session keeps the symbol from initial_values and still gets the replay
    // job.
    if (const auto& deck = workspace->replay()) replaying.symbol = first_replay_symbol(*deck, values);
    auto session = Session::start(app, workspace, std::move(replaying));
    (void)session->post([](SessionState& s) { return open_replay_window(s); });
    return session;
  }
  auto session = Session::start(app, workspace, initial_values(values));
  if (values.symbol) {
    std::string symbol = normalize_symbol(*values.symbol);
    if (auto refusal = symbol_refusal(symbol)) {
      orvalis::log::get(orvalis::log::kGui)->warn("No connect to the symbol given: {}", *refusal);
    } else if (!symbol.empty()) {
      (void)session->post([symbol = std::move(symbol)](SessionState& s) { return auto_connect(s, symbol); });
    }
  }
  return session;
}

}  // namespace orvalis_gui
