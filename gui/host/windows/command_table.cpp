/*
 * Turns a call from the page, a name and JSON text, into a handler run on the window's session and
 * a reply. dispatch_command has parse_command find the entry in kCommands and bind its arguments
 * on the calling thread; a call that fails there is answered without touching the session, the
 * rest are posted to it. When the job runs, run_bound awaits the adapter, turns its outcome into a
 * CommandResult through as_result, calls note_window and replies. Commands made with
 * deferred_command skip run_bound and hand the reply to the handler instead. The adapters give the
 * functions behind them one shape, so the table can take them as template arguments.
 */
#include "windows/command_table.hpp"

#include <algorithm>
#include <exception>

#include "alerts/alert_commands.hpp"
#include "alerts/alert_desk.hpp"
#include "sessions/commands.hpp"
#include "sessions/connection.hpp"
#include "sessions/price_ladder_commands.hpp"
#include "sessions/replay_window.hpp"
#include "sessions/tape_commands.hpp"
#include "windows/arrangement_args.hpp"
#include "windows/layouts.hpp"
#include "windows/link_groups.hpp"
#include "windows/saved_windows.hpp"
#include "windows/windows.hpp"

namespace orvalis_gui {
namespace {

using boost::asio::awaitable;

// What a handler answers, as the page receives it.
CommandResult as_result(CommandResult result) { return result; }
// An error's text becomes the body of a failed result, and an empty error a default CommandResult.
// For example, open_window with the group "purple" fails is_link_group, so the text of
// link_group_refusal goes out with ok false.
CommandResult as_result(const CommandError& error) {
  if (error) return CommandResult{false, *error};
  return CommandResult{};
}
// Payload records land here because overload resolution prefers the two plain overloads when they
// match exactly. A new record type needs a to_json overload to be answered this way.
template <class Payload>
CommandResult as_result(const Payload& payload) {
  return CommandResult{true, to_json(payload)};
}

// The handlers, each in the shape the table runs: session and arguments in, outcome out.
awaitable<CommandError> run_connect(SessionState& s, ConnectArgs a) {
  CommandError error = co_await connect(s, std::move(a.symbol), a.depth);
  // Reached only after connect has finished; a failed connect skips follow_link and just returns
  // its error.
  if (!error) follow_link(s);
  co_return error;
}
awaitable<CommandError> run_disconnect(SessionState& s, NoArgs) { co_return co_await disconnect(s); }
// set_depth hands back no error here, so the empty CommandError reports success, and only an
// exception makes the call fail.
awaitable<CommandError> run_set_depth(SessionState& s, DepthArgs a) {
  co_await set_depth(s, a.depth);
  co_return std::nullopt;
}
awaitable<CommandError> run_set_stats_visible(SessionState& s, VisibleArgs a) {
  set_stats_visible(s, a.visible);
  co_return std::nullopt;
}
awaitable<CommandError> run_set_always_on_top(SessionState& s, EnabledArgs a) {
  co_return co_await set_always_on_top(s, a.enabled);
}
awaitable<CommandError> run_set_luld_enabled(SessionState& s, EnabledArgs a) {
  co_await set_luld_enabled(s, a.enabled);
  co_return std::nullopt;
}
awaitable<StatePayload> run_get_state(SessionState& s, NoArgs) { co_return co_await get_state(s); }
awaitable<SettingsPayload> run_get_settings(SessionState& s, NoArgs) { co_return get_settings(s); }
awaitable<PreferencesPayload> run_get_preferences(SessionState& s, NoArgs) { co_return get_preferences(s); }
awaitable<CommandError> run_save_settings(SessionState& s, SaveSettingsArgs a) {
  co_return co_await save_settings(s, std::move(a.remote), std::move(a.api_key), std::move(a.luld_ws_url));
}
awaitable<CommandError> run_set_price_ladder(SessionState& s, PriceLadderArgs a) {
  set_price_ladder(s, a);
  co_return std::nullopt;
}
awaitable<PriceLadderStatePayload> run_get_price_ladder(SessionState& s, NoArgs) { co_return get_price_ladder(s); }
awaitable<CommandError> run_close_window(SessionState& s, NoArgs) { co_return co_await close_window(s); }

awaitable<CommandError> run_open_window(SessionState& s, OpenWindowArgs a) {
  co_return co_await open_window(s, std::move(a.symbol), std::move(a.group));
}
awaitable<CommandError> run_replay_control(SessionState& s, ReplayControlArgs a) {
  co_return co_await replay_control(s, std::move(a.control));
}

// The trader's alerts, shared by every window; the service writes its answers' JSON.
constexpr const char* kNoAlerts = "Alerts are not available";
// The desk is null when the workspace was made without one, and then all three alert commands
// answer with kNoAlerts. Holding a reference works because the services are not replaced once the
// workspace is in use.
awaitable<CommandResult> run_add_alert(SessionState& s, AddAlertArgs a) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alerts->add_alert(std::move(a.alert)) : CommandResult{false, kNoAlerts};
}
awaitable<CommandResult> run_list_alerts(SessionState& s, NoArgs) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alerts->service().list_alerts() : CommandResult{false, kNoAlerts};
}
awaitable<CommandResult> run_remove_alert(SessionState& s, RemoveAlertArgs a) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alerts->remove_alert(a.id) : CommandResult{false, kNoAlerts};
}

// Arranging windows: layouts, link groups, zoom, the chart's view.
awaitable<CommandError> run_save_layout(SessionState& s, LayoutNameArgs a) { co_return co_await save_layout(s, a.name); }
awaitable<CommandError> run_open_layout(SessionState& s, LayoutNameArgs a) { co_return co_await open_layout(s, a.name); }
awaitable<LayoutsPayload> run_list_layouts(SessionState& s, NoArgs) { co_return list_layouts(s); }
awaitable<CommandError> run_delete_layout(SessionState& s, LayoutNameArgs a) {
  co_return co_await delete_layout(s, a.name);
}
awaitable<CommandError> run_set_link_group(SessionState& s, LinkGroupArgs a) {
  co_return co_await set_link_group(s, a.group);
}
awaitable<CommandError> run_set_zoom(SessionState& s, ZoomArgs a) { co_return co_await set_zoom(s, a.zoom); }
awaitable<CommandError> run_set_view(SessionState& s, ViewArgs a) {
  co_return co_await set_view(s, a.chart, a.chart_split);
}
awaitable<ViewPayload> run_get_view(SessionState& s, NoArgs) { co_return get_view(s); }
// The window's tape.
awaitable<CommandError> run_set_tape_filter(SessionState& s, TapeFilterArgs a) {
  co_return set_tape_filter(s, a.min_size, std::move(a.exchanges));
}
awaitable<CommandError> run_set_venue_panel(SessionState& s, VisibleArgs a) {
  set_venue_panel(s, a.visible);
  co_return std::nullopt;
}
awaitable<CommandResult> run_export_trades(SessionState& s, ExportTradesArgs a) {
  co_return co_await export_trades(s, std::move(a.path));
}
// Ends as soon as choose_export_path returns, so the session's job is over while the reply may
// still be pending. The reply is taken by value because the job that held it can be gone by the
// time the answer comes.
awaitable<void> run_choose_export_path(SessionState& s, NoArgs, Reply reply) {
  choose_export_path(s, std::move(reply));
  co_return;
}

// Gives the T of an awaitable<T>: run_get_view returns awaitable<ViewPayload>, which yields
// ViewPayload. The primary template has no definition, so deducing the result of a handler that
// returns anything else fails to compile.
template <class T>
struct Awaited;
template <class T>
struct Awaited<awaitable<T>> {
  using type = T;
};

// Runs the handler with the arguments in its own frame, and answers with its outcome.
template <class Args, auto Run>
awaitable<void> run_bound(SessionState& session, Args args, Reply& reply) {
  CommandResult result;
  // A handler that throws a std::exception still gets its call answered, with what() as the
  // failure text.
  try {
    result = as_result(co_await Run(session, std::move(args)));
  } catch (const std::exception& e) {
    result = CommandResult{false, e.what()};
  }
  // What the call changed is what the workspace saves.
  note_window(session);
  // Comes after note_window, so the change is noted before the page hears the outcome, and a
  // failed handler passes through both steps too. reply refers to the copy held by the queued job,
  // which must stay alive until this coroutine ends.
  reply(result.ok, std::move(result.body));
}

// A table entry: reads `Args` and binds them to `Run`. `Result` is the record it answers
// with, the handler's own unless the handler hands over JSON already written.
template <class Args, auto Run,
          class Result = typename Awaited<decltype(Run(std::declval<SessionState&>(), Args{}))>::type>
constexpr CommandEntry command(std::string_view name) {
  // Args and Run are template arguments, so the lambda captures nothing and converts to the plain
  // function pointer that bind is, and the entry can be constexpr. For run_get_view, Result is
  // deduced as ViewPayload and supplies the keys; run_add_alert returns a CommandResult, which
  // says nothing about keys, so its entry names AlertPayload.
  return CommandEntry{
      name,
      [](ArgReader& reader) -> BoundCommand {
        // The arguments are read now, while the call is being parsed, and kept in the closure. The
        // closure is not mutable, so a run copies args and leaves the stored ones intact.
        return [args = Args::read(reader)](SessionState& session, Reply& reply) {
          return run_bound<Args, Run>(session, args, reply);
        };
      },
      kJsonKeys<Result>,
  };
}

// A table entry whose handler takes the reply along and answers later, outside the
// session's jobs (`Run` gets the session, the arguments and the reply). It answers with a
// value, not an object.
template <class Args, auto Run>
constexpr CommandEntry deferred_command(std::string_view name) {
  return CommandEntry{
      name,
      [](ArgReader& reader) -> BoundCommand {
        return [args = Args::read(reader)](SessionState& session, Reply& reply) {
          // Moves the reply out of the queued job, so nothing after this may answer through it.
          // note_window is not called on this path.
          return Run(session, args, std::move(reply));
        };
      },
      {},
  };
}

// parse_command takes the first entry whose name matches, so names must be unique. A new command
// needs an arguments type with a read function, a handler in one of the two shapes above and its
// line here.
constexpr CommandEntry kCommands[] = {
    command<ConnectArgs, run_connect>("connect"),
    command<NoArgs, run_disconnect>("disconnect"),
    command<DepthArgs, run_set_depth>("set_depth"),
    command<VisibleArgs, run_set_stats_visible>("set_stats_visible"),
    command<EnabledArgs, run_set_always_on_top>("set_always_on_top"),
    command<EnabledArgs, run_set_luld_enabled>("set_luld_enabled"),
    command<NoArgs, run_get_state>("get_state"),
    command<NoArgs, run_get_settings>("get_settings"),
    command<SaveSettingsArgs, run_save_settings>("save_settings"),
    command<NoArgs, run_close_window>("close_window"),
    command<NoArgs, run_get_preferences>("get_preferences"),
    command<AddAlertArgs, run_add_alert, AlertPayload>("add_alert"),
    command<NoArgs, run_list_alerts>("list_alerts"),
    command<RemoveAlertArgs, run_remove_alert>("remove_alert"),
    command<ReplayControlArgs, run_replay_control>("replay_control"),
    command<OpenWindowArgs, run_open_window>("open_window"),
    command<LayoutNameArgs, run_save_layout>("save_layout"),
    command<LayoutNameArgs, run_open_layout>("open_layout"),
    command<NoArgs, run_list_layouts>("list_layouts"),
    command<LayoutNameArgs, run_delete_layout>("delete_layout"),
    command<LinkGroupArgs, run_set_link_group>("set_link_group"),
    command<ZoomArgs, run_set_zoom>("set_zoom"),
    command<ViewArgs, run_set_view>("set_view"),
    command<NoArgs, run_get_view>("get_view"),
    command<TapeFilterArgs, run_set_tape_filter>("set_tape_filter"),
    command<VisibleArgs, run_set_venue_panel>("set_venue_panel"),
    command<ExportTradesArgs, run_export_trades, ExportTradesPayload>("export_trades"),
    deferred_command<NoArgs, run_choose_export_path>("choose_export_path"),
    command<PriceLadderArgs, run_set_price_ladder>("set_price_ladder"),
    command<NoArgs, run_get_price_ladder>("get_price_ladder"),
};

constexpr const char* kSessionEnded = "The window is closed";

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

std::variant<BoundCommand, std::string> parse_command(std::string_view name, std::string_view args_json) {
  // The match is exact and case-sensitive: "connect" finds its entry, while "Connect" is rejected
  // as unknown command `Connect`.
  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [name](const CommandEntry& e) { return e.name == name; });
  if (entry == std::end(kCommands)) return "unknown command `" + std::string(name) + "`";
  return parse_args(name, args_json, entry->bind);
}

void dispatch_command(Session& session, std::string_view name, std::string_view args_json, Reply reply) {
  auto parsed = parse_command(name, args_json);
  // A rejected call is answered before dispatch_command returns, so its reply can overtake those
  // of earlier calls still queued.
  if (auto* rejection = std::get_if<std::string>(&parsed)) {
    reply(false, std::move(*rejection));
    return;
  }
  // reply is captured by copy because the original is still needed below if the session refuses
  // the job. The lambda is mutable since a command takes Reply& and may move from it. std::get
  // cannot throw here: the string case has already returned.
  const bool queued =
      session.post([command = std::get<BoundCommand>(std::move(parsed)), reply](SessionState& s) mutable {
        return command(s, reply);
      });
  // The job will not run, so this is the call's only answer.
  if (!queued) reply(false, kSessionEnded);
}

}  // namespace orvalis_gui
