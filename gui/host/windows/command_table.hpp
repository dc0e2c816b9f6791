// The page's commands, one table entry each: the name, how its arguments are read, and the
// handler. A call is checked against the table before any handler runs; an accepted call
// then runs as a job of the window's session, after the window's earlier calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app_handle.hpp"
#include "contract/command_args.hpp"
#include "contract/command_result.hpp"
#include "sessions/session.hpp"

namespace orvalis_gui {

// A call whose arguments have been read, ready to run as a job of the session. It answers
// through the reply it is handed, once: when it has run, or, for a command that waits for
// the trader outside the session's jobs (a dialog), when that wait is over.
using BoundCommand = std::function<boost::asio::awaitable<void>(SessionState&, Reply&)>;

struct CommandEntry {
  std::string_view name;
  BoundCommand (*bind)(ArgReader& args);  // reads the arguments; the handler runs later
  // The keys of the object it answers with; none when it answers null or a list.
  std::span<const std::string_view> result_keys;
};

// Every command the page may call, in one place.
std::span<const CommandEntry> command_table();

// The call ready to run, or the text it is rejected with.
std::variant<BoundCommand, std::string> parse_command(std::string_view name, std::string_view args_json);

// Parses the call and replies at once when it is rejected; otherwise queues it on `session`
// and replies when it has run. Never blocks.
void dispatch_command(Session& session, std::string_view name, std::string_view args_json, Reply reply);

}  // namespace orvalis_gui
