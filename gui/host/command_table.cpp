/*
 * Looks up a page call by name, reads its JSON arguments into a typed struct and runs the matching
 * handler as a coroutine whose outcome goes to a reply callback. dispatch_command relies on
 * parse_command, which finds the table entry and lets its bind function produce a callable that
 * already holds the arguments. Rejections therefore surface before a handler starts, and are
 * replied to within the dispatching call. Accepted calls go through run_and_reply, which reduces
 * results, errors and standard exceptions to one flag and one text.
 */
#include "command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <exception>

#include "commands.hpp"
#include "connection.hpp"

namespace orvalis_gui {
namespace {

using boost::asio::awaitable;

// A set error becomes a failed result carrying its text; an unset one gives the default result, ok
// with the body "null".
CommandResult outcome(const CommandError& error) {
  if (error) return CommandResult{false, *error};
  return CommandResult{};
}

// The to_json overload is chosen by the payload's type, so a new payload needs an overload of its
// own.
template <class Payload>
CommandResult json_result(const Payload& payload) {
  return CommandResult{true, to_json(payload)};
}

// The handlers, each in the shape the table runs: context and arguments in, outcome out.
awaitable<CommandResult> run_connect(CommandContext c, ConnectArgs a) {
  // `a` belongs to this coroutine's frame, so its string can be moved out without touching the
  // bound arguments.
  co_return outcome(co_await connect(c.app, c.state, std::move(a.symbol), a.depth));
}
awaitable<CommandResult> run_disconnect(CommandContext c, NoArgs) {
  co_return outcome(co_await disconnect(c.app, c.state));
}
awaitable<CommandResult> run_set_depth(CommandContext c, DepthArgs a) {
  // A plain call with nothing to await and no error to return, so the page gets "null".
  set_depth(*c.state, a.depth);
  co_return CommandResult{};
}
awaitable<CommandResult> run_set_stats_visible(CommandContext c, VisibleArgs a) {
  set_stats_visible(*c.state, a.visible);
  co_return CommandResult{};
}
awaitable<CommandResult> run_set_always_on_top(CommandContext c, EnabledArgs a) {
  co_return outcome(co_await set_always_on_top(c.app, c.state, a.enabled));
}
awaitable<CommandResult> run_set_luld_enabled(CommandContext c, EnabledArgs a) {
  co_await set_luld_enabled(c.app, c.state, a.enabled);
  co_return CommandResult{};
}
awaitable<CommandResult> run_get_state(CommandContext c, NoArgs) { co_return json_result(get_state(*c.state)); }
awaitable<CommandResult> run_get_settings(CommandContext c, NoArgs) { co_return json_result(get_settings(*c.state)); }
awaitable<CommandResult> run_get_preferences(CommandContext c, NoArgs) {
  co_return json_result(get_preferences(*c.state));
}
awaitable<CommandResult> run_save_settings(CommandContext c, SaveSettingsArgs a) {
  co_return outcome(co_await save_settings(c.app, c.state, std::move(a.remote), std::move(a.api_key),
                                           std::move(a.luld_ws_url)));
}
awaitable<CommandResult> run_close_window(CommandContext c, NoArgs) { co_return outcome(co_await close_window(c.app)); }

// Reads `Args` and binds them to `Run`; the arguments travel into the handler's frame.
template <class Args, awaitable<CommandResult> (*Run)(CommandContext, Args)>
BoundCommand bind(ArgReader& reader) {
  // Args::read runs now, in the capture, so problems are in the reader before the handler exists.
  // The lambda is not a coroutine itself: it passes a copy of `args` to Run, whose frame then owns
  // it.
  return [args = Args::read(reader)](CommandContext context) { return Run(std::move(context), args); };
}

// Lookup is by name and takes the first match, so order is free but names must be unique. The
// argument type given to bind must match the handler's parameter, or the entry does not compile.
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
};

// Owns the callable and the context for as long as the handler runs, since the dispatching call
// may have returned by then.
awaitable<void> run_and_reply(BoundCommand command, CommandContext context, Reply reply) {
  CommandResult result;
  try {
    result = co_await command(std::move(context));
  } catch (const std::exception& e) {
    result = CommandResult{false, e.what()};
  }
  reply(result.ok, std::move(result.body));
}

}  // namespace

// The span refers to an array with static storage, so it stays valid after the call.
std::span<const CommandEntry> command_table() { return kCommands; }

std::variant<BoundCommand, std::string> parse_command(std::string_view name, std::string_view args_json) {
  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [name](const CommandEntry& e) { return e.name == name; });
  if (entry == std::end(kCommands)) return "unknown command `" + std::string(name) + "`";
  auto object = parse_arg_object(name, args_json);
  if (auto* rejection = std::get_if<std::string>(&object)) return std::move(*rejection);
  // The reader is given a pointer into `object`, which must stay in place until bind has run.
  ArgReader reader(name, &std::get<boost::json::object>(object));
  BoundCommand command = entry->bind(reader);
  // bind returns a callable even when a read failed, so this check must come before the callable
  // is handed out.
  if (!reader.error().empty()) return reader.error();
  return command;
}

void dispatch_command(const AppHandlePtr& app, const AppStatePtr& state, std::string_view name,
                      std::string_view args_json, Reply reply) {
  auto parsed = parse_command(name, args_json);
  if (auto* rejection = std::get_if<std::string>(&parsed)) {
    reply(false, std::move(*rejection));
    return;
  }
  // A new strand per call keeps the steps of one command from overlapping, but does not order one
  // command against another.
  boost::asio::co_spawn(boost::asio::make_strand(app->executor()),
                        run_and_reply(std::get<BoundCommand>(std::move(parsed)), CommandContext{app, state},
                                      std::move(reply)),
                        boost::asio::detached);
}

}  // namespace orvalis_gui
