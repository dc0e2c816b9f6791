// Routes the page's calls by command name. Arguments are checked before any handler
// runs; each accepted call then runs as a task of its own on the application's runtime.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app_handle.hpp"
#include "app_state.hpp"

namespace orvalis_gui {

inline constexpr std::array<std::string_view, 10> kCommandNames = {
    "connect",          "disconnect", "set_depth",    "set_stats_visible", "set_always_on_top",
    "set_luld_enabled", "get_state",  "get_settings", "save_settings",     "close_window"};

struct ConnectCommand {
  std::string symbol;
  std::size_t depth = 0;
};
struct DisconnectCommand {};
struct SetDepthCommand {
  std::size_t depth = 0;
};
struct SetStatsVisibleCommand {
  bool visible = false;
};
struct SetAlwaysOnTopCommand {
  bool enabled = false;
};
struct SetLuldEnabledCommand {
  bool enabled = false;
};
struct GetStateCommand {};
struct GetSettingsCommand {};
struct SaveSettingsCommand {
  std::string remote;
  std::string api_key;
  std::string luld_ws_url;
};
struct CloseWindowCommand {};

using Command = std::variant<ConnectCommand, DisconnectCommand, SetDepthCommand, SetStatsVisibleCommand,
                             SetAlwaysOnTopCommand, SetLuldEnabledCommand, GetStateCommand, GetSettingsCommand,
                             SaveSettingsCommand, CloseWindowCommand>;

// A command ready to run, or the text the call is rejected with. Argument keys are lower
// camel case ("apiKey", "luldWsUrl"); keys beyond the expected ones are ignored.
std::variant<Command, std::string> parse_command(std::string_view name, std::string_view args_json);

// The outcome handed back to the page: JSON text of the result ("null" for none), or the
// error text unchanged.
struct CommandResult {
  bool ok = true;
  std::string body = "null";
};

boost::asio::awaitable<CommandResult> run_command(AppHandlePtr app, AppStatePtr state, Command command);

using CommandReply = std::function<void(bool ok, std::string body)>;

// Parses the call and replies at once when it is rejected; otherwise runs it as its own
// task on app->executor() and replies when it completes. Never blocks.
void dispatch_command(const AppHandlePtr& app, const AppStatePtr& state, std::string_view name,
                      std::string_view args_json, CommandReply reply);

}  // namespace orvalis_gui
