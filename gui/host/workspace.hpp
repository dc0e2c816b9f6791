// What every window of the program shares: the preferences from the options, the
// connection settings in force, the services every window uses (the session recording, the
// alerts, the replay), the pace of the feeds' reconnects and the windows' sessions.
// Thread-safe: sessions read it from their own loops.
#pragma once

#include <atomic>
#include <cstdint>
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
class Workspace;

// The services every window uses, opened with the workspace before any window exists and
// fixed from then on. Each may be missing: a live run has no replay, tests run without them.
struct WorkspaceServices {
  std::shared_ptr<orvalis::recording::SessionRecorder> recorder;  // --record, once opened
  AlertDeskPtr alerts;                                            // the trader's alerts
  ReplayDeckPtr replay;                                           // --replay, once opened,
  std::optional<std::string> replay_error;                        // or why it could not be
};

class Workspace {
 public:
  // Opens the services of a workspace being built. They may tell its windows something (an
  // alert that fired, a recording that stopped), so they get the workspace, weakly.
  using OpenServices = std::function<WorkspaceServices(const std::weak_ptr<Workspace>&)>;

  // The workspace with the services `open` opens, before anyone else has it.
  static std::shared_ptr<Workspace> make(const StartupValues& start, const OpenServices& open);

  // A workspace without services.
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

  // The session recording (--record) while it was opened; null otherwise. It stays after a
  // failure, recording nothing.
  const std::shared_ptr<orvalis::recording::SessionRecorder>& recorder() const { return services_.recorder; }
  // Whether a session recording is being written.
  bool recording() const { return recording_.load(); }
  void set_recording(bool on) { recording_.store(on); }
  // The recording stopped by itself: `recording` turns false and every window hears
  // "recording-status", those that join later too (it may stop before the first one).
  void recording_stopped();

  // The trader's alerts, once the program has opened them (tests may run without).
  const AlertDeskPtr& alerts() const { return services_.alerts; }

  // The recording the windows replay (--replay), or why it could not be opened; neither in
  // a live run.
  const ReplayDeckPtr& replay() const { return services_.replay; }
  const std::optional<std::string>& replay_error() const { return services_.replay_error; }
  bool replaying() const { return services_.replay || services_.replay_error; }

  // The windows' sessions, for what concerns them all (settings saved in one window, an
  // alert that fired, a recording that stopped). Held weakly: the window holds its session.
  // A session leaves as its window goes (remove_session), before its close has finished:
  // nothing reaches it from here after that.
  void add_session(std::weak_ptr<Session> session);
  void remove_session(std::uint64_t id);
  std::vector<std::shared_ptr<Session>> sessions() const;
  // Every session still running, those whose window has gone included: the end of the
  // program waits for them.
  std::vector<std::shared_ptr<Session>> running_sessions() const;
  // Sends an event to every window's page, each in order with its window's other work.
  void emit_to_every_window(std::function<void(AppHandle&)> emit) const;

 private:
  struct Member {
    std::uint64_t id;
    std::weak_ptr<Session> session;
    bool left = false;  // its window is gone
  };
  // Called with mutex_ held.
  std::vector<std::shared_ptr<Session>> members_locked(bool with_left) const;

  const Preferences preferences_;
  mutable std::mutex mutex_;
  AppSettings settings_;
  std::vector<Member> sessions_;
  bool recording_stopped_ = false;
  std::atomic<bool> recording_{false};
  // Set by make(), before the workspace is handed to anyone; only read after.
  WorkspaceServices services_;
};

using WorkspacePtr = std::shared_ptr<Workspace>;

}  // namespace orvalis_gui
