// The host's one shared state: what the page can read and change, behind one lock, and the
// running market connection, behind the lock that serialises connect, disconnect and the
// LULD switch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "async/async_mutex.hpp"
#include "feeds/feed_support.hpp"
#include "market_connection.hpp"
#include "payloads.hpp"
#include "recording/session_recorder.hpp"
#include "settings.hpp"

namespace orvalis_gui {

// The trader's display preferences, fixed for the session by the options.
struct Preferences {
  std::uint64_t large_print = 10000;  // shares from which a tape print is large; 0 = off
  std::uint32_t stale_after = 5;      // seconds of relay silence before the warning; 0 = off
  bool chart = false;                 // the price chart shown at start
};

// Values from the options and the settings file that AppState starts with.
struct StartupValues {
  Preferences preferences;
  AppSettings settings;
  std::optional<std::string> symbol;  // as typed on the command line
  std::optional<std::string> record;  // the session recording's file
  std::size_t depth = 15;
  std::int32_t ibkr_rows = 10;
  bool luld_enabled = false;
};

// What the commands read and change, and what the tasks report for later get_state calls.
struct HostValues {
  std::optional<std::string> symbol;  // set at connect, never cleared
  bool connected = false;
  std::optional<CompanyInfoPayload> company_info;
  std::size_t depth = 15;  // levels per side sent to the page
  std::int32_t ibkr_rows = 10;
  bool stats_visible = true;
  bool always_on_top = false;
  AppSettings settings;  // the connection settings in force
  bool luld_enabled = false;
  bool recording = false;  // a session recording is being written
};

// A value behind a plain mutex. Every access is a short copy or update that never waits for
// anything else, so a runtime thread is never held up for long by it.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Runs `access` on the value under the lock and returns what it returns.
  template <class Access>
  auto with(Access&& access) {
    std::lock_guard lock(mutex_);
    return access(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// What the host starts with: nothing connected, the depth, depth rows, settings and LULD
// switch as the options and the settings file say.
inline HostValues initial_values(const StartupValues& start) {
  HostValues values;
  values.depth = start.depth;
  values.ibkr_rows = start.ibkr_rows;
  values.settings = start.settings;
  values.luld_enabled = start.luld_enabled;
  return values;
}

struct AppState {
  explicit AppState(const StartupValues& start) : preferences(start.preferences), values(initial_values(start)) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const Preferences preferences;
  Guarded<HostValues> values;

  // Lets set_depth ask the depth task for a snapshot without waiting for it.
  std::atomic<bool> refresh_requested{false};

  // The market connection while one runs. Holding this lock is what serialises connect,
  // disconnect and the LULD switch: each sees the others' work whole.
  orvalis::async::AsyncMutex<std::optional<MarketConnection>> connection;

  // How the relay and LULD feeds pace their reconnects; only tests shorten it.
  orvalis::feeds::FeedTiming feed_timing;

  // The session recording (--record) while it was opened; set once by start_recording,
  // before any connection, and never replaced. It stays after a failure, recording nothing.
  std::shared_ptr<orvalis::recording::SessionRecorder> recorder;
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace orvalis_gui
