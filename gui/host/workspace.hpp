// What every window of the program shares: the preferences from the options, the
// connection settings in force, the session recording and the pace of the feeds' reconnects.
// Thread-safe: sessions read it from their own loops.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alert_desk.hpp"
#include "feeds/feed_support.hpp"
#include "replay_deck.hpp"
#include "host_values.hpp"
#include "recording/session_recorder.hpp"
#include "settings.hpp"
#include "window_ledger.hpp"

namespace orvalis_gui {

class Session;

class Workspace {
 public:
  explicit Workspace(const StartupValues& start) : preferences_(start.preferences), settings_(start.settings) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const Preferences& preferences() const { return preferences_; }

  AppSettings settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set_settings(AppSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }

  // How the relay and LULD feeds pace their reconnects; only tests shorten it, before any
  // connection.
  orvalis::feeds::FeedTiming feed_timing;

  // The windows as the workspace file and the layouts keep them.
  WindowLedger ledger;

  // The session recording (--record) while it was opened; null otherwise. Set once, before
  // any window connects; it stays after a failure, recording nothing.
  const std::shared_ptr<orvalis::recording::SessionRecorder>& recorder() const { return recorder_; }
  void set_recorder(std::shared_ptr<orvalis::recording::SessionRecorder> recorder) { recorder_ = std::move(recorder); }
  // Whether a session recording is being written.
  bool recording() const { return recording_.load(); }
  void set_recording(bool on) { recording_.store(on); }

  // The trader's alerts, once the program has opened them (tests may run without).
  const AlertDeskPtr& alerts() const { return alerts_; }
  void set_alerts(AlertDeskPtr alerts) { alerts_ = std::move(alerts); }

  // The recording the windows replay (--replay), or why it could not be opened; neither in
  // a live run. Set before the first window.
  const ReplayDeckPtr& replay() const { return replay_; }
  const std::optional<std::string>& replay_error() const { return replay_error_; }
  void set_replay(ReplayDeckPtr deck) { replay_ = std::move(deck); }
  void set_replay_error(std::string error) { replay_error_ = std::move(error); }
  bool replaying() const { return replay_ || replay_error_; }

  // The windows' sessions, for what concerns them all (a recording that stopped, settings
  // saved in one window, an alert that fired). Held weakly: a session ends with its window.
  void add_session(std::weak_ptr<Session> session);
  std::vector<std::shared_ptr<Session>> sessions() const;
  // Sends an event to every window's page, each in order with its window's other work.
  void emit_to_every_window(std::function<void(AppHandle&)> emit) const;

 private:
  const Preferences preferences_;
  mutable std::mutex mutex_;
  AppSettings settings_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::shared_ptr<orvalis::recording::SessionRecorder> recorder_;
  std::atomic<bool> recording_{false};
  AlertDeskPtr alerts_;
  ReplayDeckPtr replay_;
  std::optional<std::string> replay_error_;
};

using WorkspacePtr = std::shared_ptr<Workspace>;

}  // namespace orvalis_gui
