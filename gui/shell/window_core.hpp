// What one window shares with its application handle: the way to the main thread, the
// window itself (which only the main thread reads or changes) and the set that opens further
// windows beside it.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "main_thread_queue.hpp"
#include "script_bridge.hpp"

namespace orvalis_gui {

class WindowSet;

struct WindowCore {
  WindowCore(std::string window_label, std::shared_ptr<MainThreadQueue> queue, std::weak_ptr<WindowSet> set)
      : label(std::move(window_label)), main_thread(std::move(queue)), windows(std::move(set)) {}

  const std::string label;
  const std::shared_ptr<MainThreadQueue> main_thread;
  // Mirrors `window != nullptr` for other threads.
  std::atomic<bool> window_open{false};

  // The window's place and size as last configured, for any thread; kept after it is gone.
  std::optional<WindowGeometry> last_geometry() const {
    std::lock_guard lock(geometry_mutex);
    return geometry;
  }
  void set_last_geometry(WindowGeometry value) {
    std::lock_guard lock(geometry_mutex);
    geometry = value;
  }

  // Main thread only.
  GtkWindow* window = nullptr;
  std::weak_ptr<ScriptBridge> bridge;
  std::weak_ptr<WindowSet> windows;
  // Whether the window shows a save dialog (one at a time).
  bool save_dialog_open = false;

 private:
  mutable std::mutex geometry_mutex;
  std::optional<WindowGeometry> geometry;
};

}  // namespace orvalis_gui
