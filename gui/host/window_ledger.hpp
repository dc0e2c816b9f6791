// The windows of the run as the workspace file will keep them: each open window's latest
// saved form, and which windows make up the workspace when the program ends. Windows the
// trader closed while others stayed open are forgotten; when the program ends (its last
// window closed, or every window closed at once by Ctrl+Q or a signal), the windows open
// at that moment stay. Opens and closes come from the GUI thread, in order; updates from
// the sessions. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app_handle.hpp"
#include "workspace_file.hpp"

namespace orvalis_gui {

class WindowLedger {
 public:
  // Window `id` opened; `app` tells its place and size.
  void opened(std::uint64_t id, AppHandlePtr app);
  // Its latest saved form (place and size aside); ignored for a window not opened or forgotten.
  void update(std::uint64_t id, SavedWindow window);
  // Window `id` is gone: forgotten, unless it was the last one open or the program ends.
  void closed(std::uint64_t id);
  // The program ends: every window that closes from now on stays in the workspace.
  void end();

  // The workspace's windows in the order they opened, each with its last known place and
  // size: those open and, once the program ends, those that were open at its end.
  std::vector<SavedWindow> windows() const;

 private:
  struct Entry {
    std::uint64_t id = 0;
    // Held weakly: the ledger never keeps a window's handle (and what it reaches) alive.
    std::weak_ptr<AppHandle> app;
    SavedWindow window;
    bool open = true;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool ending_ = false;
};

}  // namespace orvalis_gui
