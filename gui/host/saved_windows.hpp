// Windows saved and opened again: a window's saved form, the hooks that keep the ledger of
// the run's windows, opening a saved window, the workspace to restore at start and the
// workspace saved at the program's end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "host_values.hpp"
#include "session.hpp"
#include "workspace.hpp"
#include "workspace_file.hpp"

namespace orvalis_gui {

// What the window shows, as the workspace file keeps it (its place and size come from the
// shell): the chart as the page last said, else as the --chart preference has it.
SavedWindow saved_window(const SessionState& session);

// Tells the workspace's ledger the window's latest saved form.
void note_window(SessionState& session);

// The hooks of a window the shell made for `session`: its page calls, its end, and the
// ledger hearing of its opening (now) and of its close (before the session ends).
WindowHooks tracked_hooks(const WorkspacePtr& workspace, const AppHandlePtr& app, SessionPtr session);

// Queues on `session` the work that makes its window what `saved` says: depth, switches,
// view, place and size, zoom, always-on-top, then the connect to its symbol (as if typed).
void apply_saved_window(Session& session, SavedWindow saved);

// A new window opened as `saved` says.
WindowAttach attach_saved_window(WorkspacePtr workspace, SavedWindow saved);

// The windows the program opens at start in place of its SYMBOL and --open: the layout
// named by --layout, or with --restore the saved workspace (a damaged one is set aside);
// none to open otherwise, and never in a replay. A layout that cannot be opened is named in
// one WARN line.
std::vector<SavedWindow> windows_to_restore(const StartupValues& values);

// The program ends: the ledger's windows go to workspace.json (none in a replay, nor without
// a location). A failure is one WARN line.
void save_workspace(Workspace& workspace);

}  // namespace orvalis_gui
