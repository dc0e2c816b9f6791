/*
 * Carries closures from any thread to the GLib main loop in batches. post() appends under the
 * mutex and attaches a source only when none is pending, drain() takes the whole batch and runs it
 * unlocked, and close() refuses later work.
 */
#include "main_thread_queue.hpp"

#include <glib.h>

namespace orvalis_gui {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue());
}

bool MainThreadQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    work_.push_back(std::move(work));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) {
    // One source drains everything queued so far; at default priority, like user input.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source owns a reference to the queue, so the queue outlives its last outside owner until
    // the source is destroyed.
    auto* self = new std::shared_ptr<MainThreadQueue>(shared_from_this());
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return true;
}

void MainThreadQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the swap, so work posted while the batch runs schedules a new
    // source.
    drain_scheduled_ = false;
    batch.swap(work_);
  }
  for (auto& work : batch) work();
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(work_);
  }
  // Destroyed outside the lock, because a closure's destructor may call post() again, which would
  // deadlock on the mutex.
  dropped.clear();
}

}  // namespace orvalis_gui
