/*
 * Turns a running session into a SavedWindow and back again. While a window is open, its saved
 * form sits in the workspace's ledger under the session's id; save_workspace writes the ledger's
 * windows to the workspace file, and windows_to_restore reads them, or a named layout, at the next
 * start. A restored window starts with default values, and the saved ones are applied by a
 * coroutine posted to its session. Replays neither restore windows nor save them.
 */
#include "saved_windows.hpp"

#include "commands.hpp"
#include "connection.hpp"
#include "tape_commands.hpp"
#include "util/log.hpp"
#include "windows.hpp"

namespace orvalis_gui {

SavedWindow saved_window(const SessionState& session) {
  const SessionValues& v = session.values;
  SavedWindow saved;
  saved.symbol = v.symbol.value_or(std::string());
  saved.depth = v.depth;
  saved.stats_visible = v.stats_visible;
  saved.luld_enabled = v.luld_enabled;
  saved.always_on_top = v.always_on_top;
  saved.view = v.view;
  saved.tape_filter = v.tape_filter;
  // A window with no chart choice of its own is saved with the workspace's preference, so the
  // saved view has a definite value.
  if (!saved.view.chart) saved.view.chart = session.workspace->preferences().chart;
  return saved;
}

void note_window(SessionState& session) { session.workspace->ledger.update(session.session_id, saved_window(session)); }

WindowHooks tracked_hooks(const WorkspacePtr& workspace, const AppHandlePtr& app, SessionPtr session) {
  // Read before the session is moved into session_hooks below; the close hook needs the id later.
  const std::uint64_t id = session->id();
  workspace->ledger.opened(id, app);
  (void)session->post([](SessionState& s) -> boost::asio::awaitable<void> {
    note_window(s);
    co_return;
  });
  WindowHooks hooks = session_hooks(std::move(session));
  // Held weakly: the workspace holds the window's handle while it is open.
  hooks.closed = [closed = std::move(hooks.closed), weak = std::weak_ptr<Workspace>(workspace), id] {
    // With the workspace already gone there is no ledger to update, but the session's own close
    // hook still runs.
    if (auto workspace = weak.lock()) workspace->ledger.closed(id);
    if (closed) closed();
  };
  return hooks;
}

void apply_saved_window(Session& session, SavedWindow saved) {
  (void)session.post([saved = std::move(saved)](SessionState& s) -> boost::asio::awaitable<void> {
    SessionValues& v = s.values;
    // A saved depth below kMinDepth is raised to it; there is no upper limit here.
    v.depth = std::max(saved.depth, kMinDepth);
    v.stats_visible = saved.stats_visible;
    v.luld_enabled = saved.luld_enabled;
    v.view = saved.view;
    if (saved.tape_filter.active()) {
      (void)set_tape_filter(s, saved.tape_filter.min_size, saved.tape_filter.exchanges);
    }
    if (saved.geometry) s.app->set_geometry(*saved.geometry);
    if (saved.view.zoom != 1.0) s.app->set_zoom(saved.view.zoom);
    if (saved.always_on_top) (void)co_await set_always_on_top(s, true);
    // Connecting comes after the depth, LULD switch and filter are set, so it starts from the
    // restored values. A replay window skips it.
    if (!saved.symbol.empty() && !v.replay) (void)co_await connect_inner(s, saved.symbol);
    note_window(s);
  });
}

WindowAttach attach_saved_window(WorkspacePtr workspace, SavedWindow saved) {
  return [workspace = std::move(workspace), saved = std::move(saved)](AppHandlePtr app) {
    SessionValues values;
    auto session = Session::start(app, workspace, std::move(values));
    apply_saved_window(*session, saved);
    return tracked_hooks(workspace, app, std::move(session));
  };
}

std::vector<SavedWindow> windows_to_restore(const StartupValues& values) {
  // No value opens nothing, an empty one means the workspace file, and other text names a layout.
  if (!values.restore || values.replay) return {};
  auto log = orvalis::log::get(orvalis::log::kGui);
  if (values.restore->empty()) {
    const auto file = workspace_path();
    return file ? load_workspace(*file) : std::vector<SavedWindow>{};
  }
  const std::string& name = *values.restore;
  // Checked before the name becomes part of a file path.
  if (auto refusal = layout_name_refusal(name)) {
    log->warn("No layout opened: {}", *refusal);
    return {};
  }
  const auto folder = layouts_folder();
  if (!folder) return {};
  auto read = read_saved_windows(layout_file(*folder, name));
  if (auto* windows = std::get_if<std::vector<SavedWindow>>(&read)) return std::move(*windows);
  if (std::holds_alternative<NoSavedFile>(read)) {
    log->warn("No layout named {}: starting without it", name);
  } else {
    log->warn("The layout {} cannot be opened ({}): starting without it", name, std::get<std::string>(read));
  }
  return {};
}

void save_workspace(Workspace& workspace) {
  if (workspace.replaying()) return;
  const auto file = workspace_path();
  if (!file) return;
  auto windows = workspace.ledger.windows();
  // With no windows in the ledger, the file from an earlier save stays as it was.
  if (windows.empty()) return;
  if (windows.size() > kMaxSavedWindows) windows.resize(kMaxSavedWindows);
  if (auto error = save_windows(*file, windows)) {
    orvalis::log::get(orvalis::log::kGui)->warn("The workspace could not be saved to {}: {}", file->string(), *error);
  }
}

}  // namespace orvalis_gui
