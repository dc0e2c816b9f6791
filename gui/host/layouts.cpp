/*
 * Saves the open windows to a named file, and lists, opens and deletes such files. The commands
 * that take a name go through file_of, which yields either a path or the refusal text the page
 * gets. Opening works in a fixed order: read the file, open its windows, then close the earlier
 * ones, the caller last. Until the closing starts, a failure leaves the earlier windows open.
 */
#include "layouts.hpp"

#include <algorithm>
#include <system_error>

#include "saved_windows.hpp"
#include "settings.hpp"
#include "util/log.hpp"
#include "workspace_file.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// A folder of thousands of files is not read to its end for a menu.
constexpr std::size_t kMaxListedLayouts = 500;

constexpr const char* kNoLocation = "Layouts need a home folder (HOME is not set)";

// The layout's file, or why there is none.
std::variant<fs::path, std::string> file_of(std::string_view name) {
  // Checked before the name becomes part of a path.
  if (auto refusal = layout_name_refusal(name)) return *refusal;
  const auto folder = layouts_folder();
  if (!folder) return std::string(kNoLocation);
  return layout_file(*folder, name);
}

}  // namespace

awaitable<CommandError> save_layout(SessionState& session, std::string name) {
  auto file = file_of(name);
  if (auto* refusal = std::get_if<std::string>(&file)) co_return *refusal;
  // The ledger is read next, so this window's present state has to be in it first.
  note_window(session);
  auto windows = session.workspace->ledger.windows();
  // Windows past the limit are cut from the end and the save goes on; the log counts those
  // written.
  if (windows.size() > kMaxSavedWindows) windows.resize(kMaxSavedWindows);
  if (auto error = save_windows(std::get<fs::path>(file), windows)) {
    co_return "The layout " + name + " could not be saved: " + *error;
  }
  orvalis::log::get(orvalis::log::kGui)->info("Layout {} saved with {} windows", name, windows.size());
  co_return std::nullopt;
}

awaitable<CommandError> open_layout(SessionState& session, std::string name) {
  if (session.workspace->replaying()) co_return std::string("A replay's windows do not open layouts");
  auto file = file_of(name);
  if (auto* refusal = std::get_if<std::string>(&file)) co_return *refusal;
  auto read = read_saved_windows(std::get<fs::path>(file));
  if (std::holds_alternative<NoSavedFile>(read)) co_return "No layout named " + name;
  if (auto* problem = std::get_if<std::string>(&read)) co_return "The layout " + name + " cannot be opened: " + *problem;

  // The windows open now, taken before the layout's own join them.
  std::vector<SessionPtr> before;
  // The calling window is left out because this job still runs in it; it is closed at the end.
  for (auto& other : session.workspace->sessions()) {
    if (other->id() != session.session_id) before.push_back(std::move(other));
  }
  for (auto& saved : std::get<std::vector<SavedWindow>>(read)) {
    WindowAttach attach = attach_saved_window(session.workspace, std::move(saved));
    if (auto refusal = co_await session.app->open_window(std::move(attach))) {
      // Windows already opened stay, and none of the earlier ones is closed: if the third of three
      // is refused, two new windows stand beside all the old ones.
      co_return "The layout " + name + " opened in part: " + *refusal;
    }
  }
  // Each window closes itself as a job of its own session; this loop does not wait for it.
  for (const auto& other : before) {
    (void)other->post([](SessionState& s) -> awaitable<void> { (void)co_await s.app->close_window(); });
  }
  orvalis::log::get(orvalis::log::kGui)->info("Layout {} opened", name);
  (void)co_await session.app->close_window();
  co_return std::nullopt;
}

std::vector<std::string> layout_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The limit counts accepted names, not files looked at. A folder that cannot be read sets ec and
  // gives an empty list. An error on one entry does not end the loop, since increment sets ec anew
  // before the condition is tested.
  for (; !ec && it != fs::directory_iterator() && names.size() < kMaxListedLayouts; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !it->is_regular_file(ec)) continue;
    std::string name = path.stem().string();
    // The same check as in file_of, so a listed name is one the other commands accept.
    if (!layout_name_refusal(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

LayoutsPayload list_layouts(SessionState&) {
  const auto folder = layouts_folder();
  return LayoutsPayload{folder ? layout_names(*folder) : std::vector<std::string>{}};
}

awaitable<CommandError> delete_layout(SessionState&, std::string name) {
  auto file = file_of(name);
  if (auto* refusal = std::get_if<std::string>(&file)) co_return *refusal;
  std::error_code ec;
  // remove returns false both for a missing file and for a failure; only the failure sets ec.
  if (fs::remove(std::get<fs::path>(file), ec)) co_return std::nullopt;
  if (ec) co_return "The layout " + name + " could not be deleted: " + os_error_text(ec.value());
  co_return "No layout named " + name;
}

}  // namespace orvalis_gui
