// What the shell shares with its application handle: the way to the main thread and the
// window, which only the main thread reads or changes.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "main_thread_queue.hpp"
#include "script_bridge.hpp"

namespace orvalis_gui {

struct ShellCore {
  std::shared_ptr<MainThreadQueue> main_thread = MainThreadQueue::create();
  // Mirrors `window != nullptr` for other threads.
  std::atomic<bool> window_open{false};

  // Main thread only.
  GtkWindow* window = nullptr;
  std::weak_ptr<ScriptBridge> bridge;
};

}  // namespace orvalis_gui
