// Hands work from any thread to the GTK main thread. GTK and WebKit objects may only be
// touched there, while events, replies and window operations come from runtime threads.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvalis_gui {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // The thread that creates the queue is the main thread.
  static std::shared_ptr<MainThreadQueue> create();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues `work` to run on the main thread, in order with other posted work. Returns
  // false, dropping the work, once the queue is closed.
  bool post(std::function<void()> work);

  // Runs `work` on the main thread and returns its result: directly when called there,
  // otherwise by waiting for the main loop. When the queue is closed before `work` ran
  // (the window and its loop are gone), returns `closed_error` instead of waiting forever.
  std::optional<std::string> call(std::function<std::optional<std::string>()> work,
                                  const std::string& closed_error);

  // Refuses further work and drops what is still queued, which releases every caller of
  // call() with its error text. Main thread only.
  void close();

 private:
  MainThreadQueue() = default;
  void drain();

  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace orvalis_gui
