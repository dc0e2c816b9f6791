// What one window shares with its application handle: the way to the main thread, the
// window itself (which only the main thread reads or changes) and the set that opens further
// windows beside it.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>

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

  // Main thread only.
  GtkWindow* window = nullptr;
  std::weak_ptr<ScriptBridge> bridge;
  std::weak_ptr<WindowSet> windows;
  // Whether the window shows a save dialog (one at a time).
  bool save_dialog_open = false;
};

}  // namespace orvalis_gui
