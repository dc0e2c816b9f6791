// The program's windows as the host sees them: each window the shell makes gets a session of
// its own, its page's calls go to that session, and the session ends with the window. New
// windows come from the page (open_window, Ctrl+N), from --open at start, from a second
// launch (--new-window) and, in a replay of several symbols, one per symbol.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "command_result.hpp"
#include "host_values.hpp"
#include "session.hpp"
#include "workspace.hpp"

namespace orvalis_gui {

// How a window's page calls reach `session`, and its end once the window is gone.
WindowHooks session_hooks(SessionPtr session);

// What a new window starts with: the display settings it inherits (depth, depth rows, the
// LULD switch) and its symbol. A live window connects to the symbol at once, when there is
// one; a window of a replay shows the symbol's replay.
struct NewWindow {
  std::optional<std::string> symbol;  // normalised already; none: a window with nothing yet
  std::size_t depth = 15;
  std::int32_t ibkr_rows = 10;
  bool luld_enabled = false;
  std::string link_group{kNoLinkGroup};
};
WindowAttach attach_new_window(WorkspacePtr workspace, NewWindow window);

// The page's open_window: a new window beside this one, on `symbol` ("" or none: no symbol),
// inheriting this window's display settings, in link group `group` (none: "none"). In a
// replay the symbol must be one of the recording's.
boost::asio::awaitable<CommandError> open_window(SessionState& session, std::optional<std::string> symbol,
                                                 std::optional<std::string> group = std::nullopt);

}  // namespace orvalis_gui
