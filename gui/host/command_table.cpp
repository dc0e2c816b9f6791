/*
 * Turns a named call with JSON arguments into work on a session, and its outcome into one reply.
 * dispatch_command has parse_command find the name in the table and read the arguments, so a bad
 * call is answered before anything is queued. An accepted call becomes a closure holding its
 * arguments, which is posted to the session. There run_and_reply awaits the matching run_ wrapper,
 * which adapts a command function's own return type to CommandResult.
 */
#include "command_table.hpp"

#include <algorithm>
#include <exception>

#include "alert_commands.hpp"
#include "commands.hpp"
#include "connection.hpp"
#include "replay_window.hpp"
#include "windows.hpp"

namespace orvalis_gui {
namespace {

using boost::asio::awaitable;

// A CommandError that holds a value is the failure text; an empty one means success, which leaves
// the default body "null".
CommandResult outcome(const CommandError& error) {
  if (error) return CommandResult{false, *error};
  return CommandResult{};
}

template <class Payload>
CommandResult json_result(const Payload& payload) {
  return CommandResult{true, to_json(payload)};
}

// The handlers, each in the shape the table runs: session and arguments in, outcome out.
awaitable<CommandResult> run_connect(SessionState& s, ConnectArgs a) {
  co_return outcome(co_await connect(s, std::move(a.symbol), a.depth));
}
awaitable<CommandResult> run_disconnect(SessionState& s, NoArgs) { co_return outcome(co_await disconnect(s)); }
// Awaited only for completion: set_depth has no error to report, so the page gets "null" unless
// something throws.
awaitable<CommandResult> run_set_depth(SessionState& s, DepthArgs a) {
  co_await set_depth(s, a.depth);
  co_return CommandResult{};
}
awaitable<CommandResult> run_set_stats_visible(SessionState& s, VisibleArgs a) {
  set_stats_visible(s, a.visible);
  co_return CommandResult{};
}
awaitable<CommandResult> run_set_always_on_top(SessionState& s, EnabledArgs a) {
  co_return outcome(co_await set_always_on_top(s, a.enabled));
}
awaitable<CommandResult> run_set_luld_enabled(SessionState& s, EnabledArgs a) {
  co_await set_luld_enabled(s, a.enabled);
  co_return CommandResult{};
}
awaitable<CommandResult> run_get_state(SessionState& s, NoArgs) { co_return json_result(co_await get_state(s)); }
awaitable<CommandResult> run_get_settings(SessionState& s, NoArgs) { co_return json_result(get_settings(s)); }
awaitable<CommandResult> run_get_preferences(SessionState& s, NoArgs) { co_return json_result(get_preferences(s)); }
awaitable<CommandResult> run_save_settings(SessionState& s, SaveSettingsArgs a) {
  co_return outcome(
      co_await save_settings(s, std::move(a.remote), std::move(a.api_key), std::move(a.luld_ws_url)));
}
awaitable<CommandResult> run_close_window(SessionState& s, NoArgs) { co_return outcome(co_await close_window(s)); }

awaitable<CommandResult> run_open_window(SessionState& s, OpenWindowArgs a) {
  co_return outcome(co_await open_window(s, std::move(a.symbol)));
}
awaitable<CommandResult> run_replay_control(SessionState& s, ReplayControlArgs a) {
  co_return outcome(co_await replay_control(s, std::move(a.control)));
}

// The trader's alerts, shared by every window.
CommandResult alert_result(const AlertReply& reply) { return CommandResult{reply.ok, reply.body}; }
// The reply for all three alert commands when the workspace has no alerts object; each handler
// tests for it before dereferencing.
constexpr const char* kNoAlerts = "Alerts are not available";
awaitable<CommandResult> run_add_alert(SessionState& s, AddAlertArgs a) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alert_result(alerts->add_alert(std::move(a))) : CommandResult{false, kNoAlerts};
}
awaitable<CommandResult> run_list_alerts(SessionState& s, NoArgs) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alert_result(alerts->service().list_alerts()) : CommandResult{false, kNoAlerts};
}
awaitable<CommandResult> run_remove_alert(SessionState& s, RemoveAlertArgs a) {
  const auto& alerts = s.workspace->alerts();
  co_return alerts ? alert_result(alerts->remove_alert(a.id)) : CommandResult{false, kNoAlerts};
}

// Reads `Args` and binds them to `Run`; the arguments travel into the handler's frame.
template <class Args, awaitable<CommandResult> (*Run)(SessionState&, Args)>
BoundCommand bind(ArgReader& reader) {
  // The arguments are read here, while the call is still being parsed, so reader errors surface
  // before the command is queued. Run takes its arguments by value, so each invocation copies them
  // into the coroutine and leaves the closure's own set untouched.
  return [args = Args::read(reader)](SessionState& session) { return Run(session, args); };
}

// Each entry pairs an argument type with a handler taking that same type; a mismatch does not
// compile. Names have to be unique, because the lookup stops at the first match and a later
// duplicate would never run.
constexpr CommandEntry kCommands[] = {
    {"connect", bind<ConnectArgs, run_connect>},
    {"disconnect", bind<NoArgs, run_disconnect>},
    {"set_depth", bind<DepthArgs, run_set_depth>},
    {"set_stats_visible", bind<VisibleArgs, run_set_stats_visible>},
    {"set_always_on_top", bind<EnabledArgs, run_set_always_on_top>},
    {"set_luld_enabled", bind<EnabledArgs, run_set_luld_enabled>},
    {"get_state", bind<NoArgs, run_get_state>},
    {"get_settings", bind<NoArgs, run_get_settings>},
    {"save_settings", bind<SaveSettingsArgs, run_save_settings>},
    {"close_window", bind<NoArgs, run_close_window>},
    {"get_preferences", bind<NoArgs, run_get_preferences>},
    {"add_alert", bind<AddAlertArgs, run_add_alert>},
    {"list_alerts", bind<NoArgs, run_list_alerts>},
    {"remove_alert", bind<RemoveAlertArgs, run_remove_alert>},
    {"replay_control", bind<ReplayControlArgs, run_replay_control>},
    {"open_window", bind<OpenWindowArgs, run_open_window>},
};

// Sent when the session does not accept the posted task, so the page still gets an answer.
constexpr const char* kSessionEnded = "The window is closed";

// All three parameters are references kept across the co_await, so the command, session and reply
// must outlive this task. The first and last live in the closure that dispatch_command posts.
awaitable<void> run_and_reply(const BoundCommand& command, SessionState& session, Reply& reply) {
  CommandResult result;
  // A standard exception from the handler becomes a failed result carrying its text. The reply
  // stays outside the try block, so an exception thrown by the reply itself cannot cause a second
  // one.
  try {
    result = co_await command(session);
  } catch (const std::exception& e) {
    result = CommandResult{false, e.what()};
  }
  reply(result.ok, std::move(result.body));
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// Rejections come in a fixed order: unknown name, arguments that do not parse as an object, then a
// field the reader refuses. For example, "set_dept" is not in the table and yields "unknown
// command `set_dept`" without its arguments being looked at.
std::variant<BoundCommand, std::string> parse_command(std::string_view name, std::string_view args_json) {
  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [name](const CommandEntry& e) { return e.name == name; });
  if (entry == std::end(kCommands)) return "unknown command `" + std::string(name) + "`";
  auto object = parse_arg_object(name, args_json);
  if (auto* rejection = std::get_if<std::string>(&object)) return std::move(*rejection);
  // The reader holds a pointer into object, so object has to stay alive and unmoved until binding
  // is done.
  ArgReader reader(name, &std::get<boost::json::object>(object));
  BoundCommand command = entry->bind(reader);
  // Binding returns a command even when a field was bad; the reader's error text is what tells the
  // two apart, so it must be checked before the command is handed out.
  if (!reader.error().empty()) return reader.error();
  return command;
}

void dispatch_command(Session& session, std::string_view name, std::string_view args_json, Reply reply) {
  auto parsed = parse_command(name, args_json);
  if (auto* rejection = std::get_if<std::string>(&parsed)) {
    reply(false, std::move(*rejection));
    return;
  }
  // The closure captures a copy of reply, not a moved one, because the original is still needed
  // below if the post is refused.
  const bool queued =
      session.post([command = std::get<BoundCommand>(std::move(parsed)), reply](SessionState& s) mutable {
        return run_and_reply(command, s, reply);
      });
  if (!queued) reply(false, kSessionEnded);
}

}  // namespace orvalis_gui
