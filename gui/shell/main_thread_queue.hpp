// Hands work from any thread to the GTK main thread. GTK and WebKit objects may only be
// touched there, while events, replies and window operations come from runtime threads.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvalis_gui {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // Create it on the main thread, whose GLib main loop runs the work.
  static std::shared_ptr<MainThreadQueue> create();

  // Queues `work` to run on the main thread, in order with other posted work. Returns
  // false, dropping the work, once the queue is closed.
  bool post(std::function<void()> work);

  // Refuses further work and drops what is still queued (destroying it unrun, which is how
  // a waiter on its outcome learns that it will never run). Main thread only.
  void close();

 private:
  MainThreadQueue() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace orvalis_gui
