#include "windows.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "command_table.hpp"
#include "connection.hpp"
#include "replay_window.hpp"
#include "saved_windows.hpp"
#include "util/log.hpp"

namespace orvalis_gui {

WindowHooks session_hooks(SessionPtr session) {
  WindowHooks hooks;
  hooks.invoke = [session](std::string command, std::string args_json, Reply reply) {
    dispatch_command(*session, command, args_json, std::move(reply));
  };
  // The window is gone: its session leaves the workspace at once, so nothing from there
  // (a save in another window, the replay) reaches it any more, and ends without the GUI
  // thread waiting; it is held until its connection has closed.
  hooks.closed = [session, executor = session->executor()] {
    session->end();
    boost::asio::co_spawn(executor, close_session(session), boost::asio::detached);
  };
  return hooks;
}

WindowAttach attach_new_window(WorkspacePtr workspace, NewWindow window) {
  return [workspace = std::move(workspace), window = std::move(window)](AppHandlePtr app) {
    SessionValues values;
    values.depth = window.depth;
    values.ibkr_rows = window.ibkr_rows;
    values.luld_enabled = window.luld_enabled;
    values.view.link_group = window.link_group;
    if (workspace->replaying()) {
      values.replay = true;
      values.symbol = window.symbol;
      auto session = Session::start(app, workspace, std::move(values));
      (void)session->post([](SessionState& s) { return open_replay_window(s); });
      return tracked_hooks(workspace, app, std::move(session));
    }
    auto session = Session::start(app, workspace, std::move(values));
    if (window.symbol && !window.symbol->empty()) {
      (void)session->post([symbol = *window.symbol](SessionState& s) -> boost::asio::awaitable<void> {
        (void)co_await connect_inner(s, symbol);
      });
    }
    return tracked_hooks(workspace, app, std::move(session));
  };
}

boost::asio::awaitable<CommandError> open_window(SessionState& session, std::optional<std::string> symbol,
                                                 std::optional<std::string> group) {
  if (group && !is_link_group(*group)) co_return link_group_refusal();
  std::optional<std::string> normalized;
  if (symbol) {
    normalized = normalize_symbol(*symbol);
    if (auto refusal = symbol_refusal(*normalized)) co_return refusal;
    if (normalized->empty()) normalized.reset();
  }
  if (const auto& deck = session.workspace->replay()) {
    const auto symbols = co_await deck->symbols();
    if (!normalized) normalized = session.values.symbol;
    if (!normalized || std::find(symbols.begin(), symbols.end(), *normalized) == symbols.end()) {
      co_return "The recording has no symbol " + normalized.value_or(std::string("to show"));
    }
  }
  const SessionValues& v = session.values;
  // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
  WindowAttach attach = attach_new_window(
      session.workspace,
      NewWindow{normalized, v.depth, v.ibkr_rows, v.luld_enabled, group.value_or(std::string(kNoLinkGroup))});
  CommandError refusal = co_await session.app->open_window(std::move(attach));
  // The page shows the refusal; the log keeps it (the windows' bound, a closing program).
  if (refusal) orvalis::log::get(orvalis::log::kGui)->warn("No new window: {}", *refusal);
  co_return refusal;
}

}  // namespace orvalis_gui
