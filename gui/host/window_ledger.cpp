#include "window_ledger.hpp"

#include <algorithm>

namespace orvalis_gui {

void WindowLedger::opened(std::uint64_t id, AppHandlePtr app) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{id, std::move(app), SavedWindow{}, true});
}

void WindowLedger::update(std::uint64_t id, SavedWindow window) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (found != entries_.end()) found->window = std::move(window);
}

void WindowLedger::closed(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (found == entries_.end()) return;
  const auto open = std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.open; });
  if (!ending_ && open > 1) {
    entries_.erase(found);
    return;
  }
  // The last window: the program ends with it. Its place and size as it closed stay; its
  // handle goes with the window.
  ending_ = true;
  found->open = false;
  if (const auto app = found->app.lock()) {
    if (auto geometry = app->geometry()) found->window.geometry = geometry;
  }
  found->app.reset();
}

void WindowLedger::end() {
  std::lock_guard lock(mutex_);
  ending_ = true;
}

std::vector<SavedWindow> WindowLedger::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<SavedWindow> out;
  for (const auto& entry : entries_) {
    const auto app = entry.app.lock();
    // Open, yet its handle gone: the window went without its close; it is no window of the run's.
    if (entry.open && !app) continue;
    SavedWindow window = entry.window;
    if (auto geometry = app ? app->geometry() : std::nullopt) window.geometry = geometry;
    out.push_back(std::move(window));
  }
  return out;
}

}  // namespace orvalis_gui
