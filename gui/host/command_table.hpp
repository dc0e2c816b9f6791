// The page's commands, one table entry each: the name, how its arguments are read, and the
// handler. A call is checked against the table before any handler runs; an accepted call
// then runs as a task of its own on the application's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "command_args.hpp"

namespace orvalis_gui {

// What a command runs with.
struct CommandContext {
  AppHandlePtr app;
  AppStatePtr state;
};

// The outcome handed back to the page: the JSON text of the result ("null" for none), or
// the error text unchanged.
struct CommandResult {
  bool ok = true;
  std::string body = "null";
};

// A call whose arguments have been read, ready to run.
using BoundCommand = std::function<boost::asio::awaitable<CommandResult>(CommandContext)>;

struct CommandEntry {
  std::string_view name;
  BoundCommand (*bind)(ArgReader& args);  // reads the arguments; the handler runs later
};

// Every command the page may call, in one place.
std::span<const CommandEntry> command_table();

// The call ready to run, or the text it is rejected with.
std::variant<BoundCommand, std::string> parse_command(std::string_view name, std::string_view args_json);

// Parses the call and replies at once when it is rejected; otherwise runs it as its own
// task on app->executor() and replies when it completes. Never blocks.
void dispatch_command(const AppHandlePtr& app, const AppStatePtr& state, std::string_view name,
                      std::string_view args_json, Reply reply);

}  // namespace orvalis_gui
