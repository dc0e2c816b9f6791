// The host's one shared state. Every field sits behind its own asynchronous mutex (the
// atomic refresh flag aside); a task holds at most one of them at a time, except get_state,
// which takes seven in a fixed order, and connect_inner, which holds connect_lock throughout.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async_mutex.hpp"
#include "book.hpp"
#include "metrics.hpp"
#include "payloads.hpp"
#include "settings.hpp"
#include "task.hpp"
#include "watch.hpp"

namespace orvalis_gui {

// Values from the options and the settings file that AppState starts with.
struct StartupValues {
  AppSettings settings;
  std::optional<std::string> symbol;  // as typed on the command line
  std::size_t depth = 15;
  std::int32_t ibkr_rows = 10;
  bool luld_enabled = false;
};

template <class T>
using Locked = orvalis::async::AsyncMutex<T>;
using StopSender = orvalis::async::WatchSender<bool>;
using StopReceiver = orvalis::async::WatchReceiver<bool>;
using orvalis::async::TaskHandle;

// A copy of a locked field's value, taken under its lock.
template <class T>
boost::asio::awaitable<T> read(Locked<T>& field) {
  auto guard = co_await field.lock();
  co_return *guard;
}

// Replaces a locked field's value under its lock.
template <class T>
boost::asio::awaitable<void> store(Locked<T>& field, T value) {
  auto guard = co_await field.lock();
  *guard = std::move(value);
}

struct AppState {
  explicit AppState(const StartupValues& start)
      : depth(start.depth),
        ibkr_rows(start.ibkr_rows),
        settings(start.settings),
        luld_enabled(start.luld_enabled) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Locked<std::optional<std::string>> symbol;  // set at connect, never cleared
  Locked<bool> connected{false};
  Locked<std::optional<CompanyInfoPayload>> company_info;
  Locked<orvalis::book::L2Book> book{orvalis::book::L2Book("")};
  Locked<orvalis::metrics::MetricsTracker> metrics;
  Locked<double> total_volume{0.0};
  Locked<double> vwap{0.0};
  Locked<std::size_t> depth;  // levels per side sent to the page
  Locked<std::int32_t> ibkr_rows;
  Locked<bool> stats_visible{true};
  Locked<bool> always_on_top{false};
  Locked<AppSettings> settings;

  // The running market connection: its stop signal and its four forwarding tasks.
  Locked<std::optional<StopSender>> stop_tx;
  Locked<std::optional<TaskHandle>> depth_task;
  Locked<std::optional<TaskHandle>> trades_task;
  Locked<std::optional<TaskHandle>> rtvolume_task;
  Locked<std::optional<TaskHandle>> info_task;
  Locked<std::monostate> connect_lock;  // serialises connects

  // Lets set_depth ask the depth task for a snapshot without waiting for it.
  std::atomic<bool> refresh_requested{false};

  Locked<bool> luld_enabled;
  Locked<std::optional<StopSender>> luld_stop_tx;
  Locked<std::optional<TaskHandle>> luld_task;
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace orvalis_gui
