// An application handle for headless tests: records every emitted event and window call,
// and runs tasks on a thread pool of its own.
//
// Tasks keep shared references to the handle, so the pool must be stopped from the test
// thread before the test lets go of its own reference: call stop_runtime() (fixtures do
// it in TearDown). It destroys every task still waiting, which drops their references.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.hpp"
#include "async/channel.hpp"

namespace orvalis::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text
};

class RecordingHandle final : public orvalis_gui::AppHandle {
 public:
  static constexpr std::chrono::seconds kDefaultDeadline{30};

  explicit RecordingHandle(std::size_t threads = 4) : pool_(threads) {}
  ~RecordingHandle() override { stop_runtime(); }

  // --- AppHandle ---
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
  }
  bool window_open() override {
    std::lock_guard lock(mutex_);
    return has_window_;
  }
  void set_title(std::string title) override {
    record([&] { titles_.push_back(std::move(title)); });
  }
  boost::asio::awaitable<std::optional<std::string>> set_always_on_top(bool enabled) override {
    std::optional<std::string> error;
    record([&] {
      always_on_top_calls_.push_back(enabled);
      error = window_error_;
    });
    co_return error;
  }
  boost::asio::awaitable<std::optional<std::string>> close_window() override {
    std::optional<std::string> error;
    record([&] {
      ++close_calls_;
      error = window_error_;
    });
    co_return error;
  }
  // Without an error set, "opens" a window: attach gets a new recording handle, and both
  // are kept (opened_windows()).
  boost::asio::awaitable<std::optional<std::string>> open_window(orvalis_gui::WindowAttach attach) override {
    std::optional<std::string> error;
    record([&] {
      ++open_calls_;
      error = window_error_;
    });
    if (error) co_return error;
    auto window = std::make_shared<RecordingHandle>(2);
    orvalis_gui::WindowHooks hooks = attach ? attach(window) : orvalis_gui::WindowHooks{};
    record([&] { opened_.push_back({std::move(window), std::move(hooks)}); });
    co_return std::nullopt;
  }
  // Waits for the test to answer (answer_save_dialog), as the trader would, without a
  // thread waiting; with a window error set, fails at once as the shell does without a window.
  boost::asio::awaitable<orvalis_gui::SaveChoice> choose_save_path(std::string title,
                                                                  std::string suggested_name) override {
    auto [answer_tx, answer_rx] = async::make_channel<orvalis_gui::SaveChoice>(pool_.get_executor(), 1);
    std::optional<std::string> error;
    record([&] {
      error = window_error_;
      save_dialogs_.push_back({std::move(title), std::move(suggested_name)});
      if (!error) save_answers_.push_back(std::move(answer_tx));
    });
    if (error) co_return orvalis_gui::SaveChoice{.path = std::nullopt, .error = std::move(error)};
    auto answer = co_await answer_rx.recv();
    if (!answer) co_return orvalis_gui::SaveChoice{.path = std::nullopt, .error = "the dialog went unanswered"};
    co_return std::move(*answer);
  }
  std::optional<orvalis_gui::WindowGeometry> geometry() override {
    std::lock_guard lock(mutex_);
    return geometry_;
  }
  void set_geometry(orvalis_gui::WindowGeometry geometry) override {
    record([&] { geometry_ = geometry; });
  }
  void set_zoom(double zoom) override {
    record([&] { zoom_calls_.push_back(zoom); });
  }
  boost::asio::any_io_executor executor() override { return pool_.get_executor(); }

  // --- test controls ---
  // The save dialogs asked for so far, each {title, suggested name}.
  std::vector<std::pair<std::string, std::string>> save_dialogs() const {
    std::lock_guard lock(mutex_);
    return save_dialogs_;
  }
  // Waits until `n` save dialogs were asked for.
  bool wait_for_save_dialogs(std::size_t n, std::chrono::milliseconds deadline = kDefaultDeadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return save_dialogs_.size() >= n; });
  }
  // The trader's answer to the oldest save dialog still open: false when none is.
  bool answer_save_dialog(orvalis_gui::SaveChoice choice) {
    std::optional<async::Sender<orvalis_gui::SaveChoice>> answer;
    {
      std::lock_guard lock(mutex_);
      if (save_answers_.empty()) return false;
      answer.emplace(std::move(save_answers_.front()));
      save_answers_.erase(save_answers_.begin());
    }
    return !answer->try_send(std::move(choice)).has_value();
  }
  void set_window_open(bool present) {
    std::lock_guard lock(mutex_);
    has_window_ = present;
  }
  // The error every later window operation (always-on-top, close, open) reports.
  void set_window_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    window_error_ = std::move(error);
  }

  // Stops the runtime and destroys the tasks it still holds, and those of the windows it
  // opened. Call from the test thread.
  void stop_runtime() {
    pool_.stop();
    pool_.join();
    pool_.destroy_pending();
    for (const auto& window : opened_windows()) window.handle->stop_runtime();
  }

  // --- what was recorded ---
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::size_t count(std::string_view name) const { return events_named(name).size(); }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<bool> always_on_top_calls() const {
    std::lock_guard lock(mutex_);
    return always_on_top_calls_;
  }
  std::vector<double> zoom_calls() const {
    std::lock_guard lock(mutex_);
    return zoom_calls_;
  }
  int close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
  }
  int open_calls() const {
    std::lock_guard lock(mutex_);
    return open_calls_;
  }
  struct OpenedWindow {
    std::shared_ptr<RecordingHandle> handle;
    orvalis_gui::WindowHooks hooks;
  };
  std::vector<OpenedWindow> opened_windows() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until `done` holds for the recorded events; false when the deadline passes. `done`
  // runs under the handle's lock: it must look only at the events it is given.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds deadline = kDefaultDeadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(events_); });
  }

  // Waits until at least `n` events called `name` were emitted; returns the n-th.
  std::optional<RecordedEvent> wait_for_event(std::string_view name, std::size_t n = 1,
                                              std::chrono::milliseconds deadline = kDefaultDeadline) const {
    std::optional<RecordedEvent> found;
    wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          std::size_t seen = 0;
          for (const auto& e : events) {
            if (e.name == name && ++seen == n) {
              found = e;
              return true;
            }
          }
          return false;
        },
        deadline);
    return found;
  }

 private:
  // A pool whose pending work can be destroyed on demand, which breaks the reference
  // cycle between the handle, its pool and the tasks queued on it.
  class Pool : public boost::asio::thread_pool {
   public:
    using boost::asio::thread_pool::thread_pool;
    void destroy_pending() { shutdown(); }
  };

  template <class F>
  void record(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  Pool pool_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> titles_;
  std::vector<bool> always_on_top_calls_;
  std::vector<double> zoom_calls_;
  std::optional<orvalis_gui::WindowGeometry> geometry_;  // as the window was last placed
  int close_calls_ = 0;
  int open_calls_ = 0;
  std::vector<OpenedWindow> opened_;
  bool has_window_ = true;
  std::optional<std::string> window_error_;
  std::vector<std::pair<std::string, std::string>> save_dialogs_;
  std::vector<async::Sender<orvalis_gui::SaveChoice>> save_answers_;
};

}  // namespace orvalis::testing
