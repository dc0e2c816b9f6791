// GCC 12 takes the coroutine frames, allocated and freed by Asio's own operators, for a
// mismatched new/delete pair (a false positive of its coroutine lowering).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "command_router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <exception>
#include <limits>

#include "commands.hpp"
#include "connection.hpp"
#include "luld.hpp"

namespace orvalis_gui {
namespace {

namespace bj = boost::json;

// Reads typed arguments from the call's argument object; the first problem is kept as
// the rejection text.
class ArgReader {
 public:
  // Keeps a view and a pointer rather than copies, so the command name and the parsed object must
  // outlive the reader. A null `args` makes every key count as missing.
  ArgReader(std::string_view command, const bj::object* args) : command_(command), args_(args) {}

  // An empty string is also a valid argument, so only error() tells it apart from a failed read.
  std::string string(std::string_view key) {
    const bj::value* v = find(key, "a string");
    if (v == nullptr) return {};
    if (!v->is_string()) return reject(key, "a string"), std::string();
    return std::string(v->get_string());
  }

  // Accepts JSON true and false only; 1 and "true" are rejected.
  bool boolean(std::string_view key) {
    const bj::value* v = find(key, "a boolean");
    if (v == nullptr) return false;
    if (!v->is_bool()) return reject(key, "a boolean"), false;
    return v->get_bool();
  }

  // Only JSON integers of 0 or more: -1, 1.5 and even 10.0 are refused.
  std::size_t unsigned_integer(std::string_view key) {
    const bj::value* v = find(key, "a non-negative integer");
    if (v == nullptr) return 0;
    // The parser yields uint64 only for integers too large for int64. 15 therefore arrives as
    // int64 and is taken by the next test, while -1 fails both and is rejected.
    if (v->is_uint64()) return static_cast<std::size_t>(v->get_uint64());
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::size_t>(v->get_int64());
    reject(key, "a non-negative integer");
    return 0;
  }

  const std::string& error() const { return error_; }

 private:
  // Once an error is set, later lookups return null and leave it alone, so the first failing key
  // is the one reported. For `set_depth` with {} the text begins "invalid args `depth` for command
  // `set_depth`: missing required key depth".
  const bj::value* find(std::string_view key, std::string_view expected) {
    if (!error_.empty()) return nullptr;
    const bj::value* v = args_ == nullptr ? nullptr : args_->if_contains(key);
    if (v == nullptr) {
      error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: missing required key " + std::string(key) + " (expected " + std::string(expected) + ")";
    }
    return v;
  }

  // Overwrites error_ without a check: callers get here only after find returned a value, which
  // means no earlier error exists.
  void reject(std::string_view key, std::string_view expected) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: expected " +
             std::string(expected);
  }

  std::string_view command_;
  const bj::object* args_;
  std::string error_;
};

CommandResult json_result(std::string json) { return CommandResult{true, std::move(json)}; }

CommandResult outcome(const CommandError& error) {
  if (error) return CommandResult{false, *error};
  return CommandResult{};
}

// The parameters are taken by value because the coroutine may run after dispatch_command has
// returned, so its frame has to own them.
boost::asio::awaitable<void> run_and_reply(AppHandlePtr app, AppStatePtr state, Command command,
                                           CommandReply reply) {
  CommandResult result;
  try {
    result = co_await run_command(std::move(app), std::move(state), std::move(command));
  } catch (const std::exception& e) {
    result = CommandResult{false, e.what()};
  }
  // Stays outside the try, so an exception from the reply itself is not turned into a second
  // reply.
  reply(result.ok, std::move(result.body));
}

}  // namespace

std::variant<Command, std::string> parse_command(std::string_view name, std::string_view args_json) {
  const auto known = std::find(kCommandNames.begin(), kCommandNames.end(), name);
  if (known == kCommandNames.end()) return "unknown command `" + std::string(name) + "`";

  // An empty or null argument text stands for "no arguments".
  bj::value parsed;
  if (!args_json.empty()) {
    bj::error_code ec;
    // With an error code, malformed text is reported through ec instead of thrown, and becomes an
    // ordinary rejection.
    parsed = bj::parse(args_json, ec);
    if (ec) return "invalid args for command `" + std::string(name) + "`: not valid JSON";
  }
  if (!parsed.is_null() && !parsed.is_object()) {
    return "invalid args for command `" + std::string(name) + "`: expected a JSON object";
  }
  // if_object gives null for a JSON null, so a command without arguments still passes and one that
  // needs keys is rejected at its first key.
  ArgReader args(name, parsed.if_object());

  Command command;
  // The case numbers are positions in kCommandNames, so the two must change together.
  // "save_settings" is at index 8 and "close_window" at 9, which falls to default; a name appended
  // at index 10 without its own case would close the window too.
  switch (known - kCommandNames.begin()) {
    case 0: {
      // The symbol is read before the depth, so when both are bad the rejection names the symbol.
      std::string symbol = args.string("symbol");
      command = ConnectCommand{std::move(symbol), args.unsigned_integer("depth")};
      break;
    }
    case 1:
      command = DisconnectCommand{};
      break;
    case 2:
      command = SetDepthCommand{args.unsigned_integer("depth")};
      break;
    case 3:
      command = SetStatsVisibleCommand{args.boolean("visible")};
      break;
    case 4:
      command = SetAlwaysOnTopCommand{args.boolean("enabled")};
      break;
    case 5:
      command = SetLuldEnabledCommand{args.boolean("enabled")};
      break;
    case 6:
      command = GetStateCommand{};
      break;
    case 7:
      command = GetSettingsCommand{};
      break;
    case 8: {
      std::string remote = args.string("remote");
      std::string api_key = args.string("apiKey");
      std::string luld_ws_url = args.string("luldWsUrl");
      command = SaveSettingsCommand{std::move(remote), std::move(api_key), std::move(luld_ws_url)};
      break;
    }
    default:
      command = CloseWindowCommand{};
      break;
  }
  // Checked once after the switch: a failed read leaves an empty or zero value in the command,
  // which is discarded here.
  if (!args.error().empty()) return args.error();
  return command;
}

// The command lives in this coroutine's frame, so the pointers from get_if stay valid while a
// handler is suspended.
boost::asio::awaitable<CommandResult> run_command(AppHandlePtr app, AppStatePtr state, Command command) {
  if (auto* c = std::get_if<ConnectCommand>(&command)) {
    co_return outcome(co_await connect(app, state, std::move(c->symbol), c->depth));
  }
  if (std::holds_alternative<DisconnectCommand>(command)) {
    co_return outcome(co_await disconnect(app, state));
  }
  if (auto* c = std::get_if<SetDepthCommand>(&command)) {
    co_await set_depth(state, c->depth);
    co_return CommandResult{};
  }
  if (auto* c = std::get_if<SetStatsVisibleCommand>(&command)) {
    co_await set_stats_visible(state, c->visible);
    co_return CommandResult{};
  }
  if (auto* c = std::get_if<SetAlwaysOnTopCommand>(&command)) {
    co_return outcome(co_await set_always_on_top(app, state, c->enabled));
  }
  if (auto* c = std::get_if<SetLuldEnabledCommand>(&command)) {
    co_await set_luld_enabled(app, state, c->enabled);
    co_return CommandResult{};
  }
  if (std::holds_alternative<GetStateCommand>(command)) {
    co_return json_result(to_json(co_await get_state(state)));
  }
  if (std::holds_alternative<GetSettingsCommand>(command)) {
    co_return json_result(to_json(co_await get_settings(state)));
  }
  if (auto* c = std::get_if<SaveSettingsCommand>(&command)) {
    co_return outcome(co_await save_settings(app, state, std::move(c->remote), std::move(c->api_key),
                                             std::move(c->luld_ws_url)));
  }
  // Reached only by the alternative not tested above, CloseWindowCommand. A new command type needs
  // its own branch before this line.
  co_return outcome(close_window(*app));
}

void dispatch_command(const AppHandlePtr& app, const AppStatePtr& state, std::string_view name,
                      std::string_view args_json, CommandReply reply) {
  auto parsed = parse_command(name, args_json);
  if (auto* rejection = std::get_if<std::string>(&parsed)) {
    reply(false, std::move(*rejection));
    return;
  }
  // The parsed command owns its strings, so the caller's `name` and `args_json` need not outlive
  // this call. Each call gets a new strand, which serialises the steps of that call but sets no
  // order between separate commands.
  boost::asio::co_spawn(boost::asio::make_strand(app->executor()),
                        run_and_reply(app, state, std::get<Command>(std::move(parsed)), std::move(reply)),
                        boost::asio::detached);
}

}  // namespace orvalis_gui
