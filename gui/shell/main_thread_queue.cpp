#include "main_thread_queue.hpp"

#include <glib.h>

#include <condition_variable>

namespace orvalis_gui {

namespace {

// The result slot of one call(); filled once, by the work or by its drop.
struct CallSlot {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> result;

  void finish(std::optional<std::string> value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      result = std::move(value);
    }
    done_cv.notify_all();
  }
};

// Fills the slot with the closed error when the queued work is destroyed without running.
struct DropGuard {
  std::shared_ptr<CallSlot> slot;
  std::string closed_error;
  ~DropGuard() { slot->finish(closed_error); }
};

}  // namespace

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
    drain_scheduled_ = false;
    batch.swap(work_);
  }
  for (auto& work : batch) work();
}

std::optional<std::string> MainThreadQueue::call(
    std::function<std::optional<std::string>()> work, const std::string& closed_error) {
  if (on_main_thread()) return work();
  auto slot = std::make_shared<CallSlot>();
  auto guard = std::make_shared<DropGuard>(slot, closed_error);
  bool queued = post([guard, work = std::move(work)] { guard->slot->finish(work()); });
  guard.reset();
  if (!queued) return closed_error;
  std::unique_lock lock(slot->mutex);
  slot->done_cv.wait(lock, [&] { return slot->done; });
  return slot->result;
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(work_);
  }
  dropped.clear();
}

}  // namespace orvalis_gui
