// Everything one market connection is made of, owned in one place: the stop signal and the
// four forwarding tasks that carry the relay subscription's channels to the page, and the
// LULD feed of its symbol. connect opens one; disconnect stops it and waits for its end.
//
// The relay subscription itself is not held here: it ends by itself once it finds the
// forwarding tasks' channels gone, after at most one more record or connection attempt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "async/task_handle.hpp"
#include "async/watch.hpp"
#include "feeds/feed_support.hpp"
#include "recording/session_recorder.hpp"

namespace orvalis_gui {

class FeedHealth;
class FeedRecording;
struct AppState;
using AppStatePtr = std::shared_ptr<AppState>;

using StopSender = orvalis::async::WatchSender<bool>;
using StopReceiver = orvalis::async::WatchReceiver<bool>;
using orvalis::async::TaskHandle;

class MarketConnection {
 public:
  // Starts the relay subscription of `symbol` on `relay_url` (API key already in it), the
  // forwarding tasks that take its records and, as the options ask, the stale-data
  // watchdog and the relay's share of the session recording.
  static MarketConnection open(const AppHandlePtr& app, const AppStatePtr& state, const std::string& symbol,
                               const std::string& relay_url);

  MarketConnection(MarketConnection&&) noexcept = default;
  MarketConnection& operator=(MarketConnection&&) noexcept = default;

  const std::string& symbol() const { return symbol_; }
  bool luld_running() const { return luld_.has_value(); }

  // Starts the LULD feed of this connection's symbol on `luld_url` (API key already in it).
  // A feed already running is stopped first: a new connection and a new subscription.
  boost::asio::awaitable<void> start_luld_task(const AppHandlePtr& app, std::string luld_url,
                                               orvalis::feeds::FeedTiming timing);

  // Stops the LULD feed, when one runs, and waits for its end. Emits nothing itself.
  boost::asio::awaitable<void> stop_luld_task();

  // Signals the forwarding tasks to stop, cancels them and waits for their end, then stops
  // the LULD feed; ends the stale-data warning and the connection's recording.
  boost::asio::awaitable<void> stop();

 private:
  friend struct MarketConnectionTestAccess;  // lets tests end one task on its own

  struct Tasks {
    StopSender stop_tx;
    TaskHandle depth;
    TaskHandle trades;
    TaskHandle rtvolume;
    TaskHandle info;
  };
  // What watches and records the relay feed; each part only when the options ask for it.
  struct RelayWatch {
    std::shared_ptr<FeedHealth> health;
    std::optional<TaskHandle> watchdog;
    std::shared_ptr<FeedRecording> recording;
  };
  struct LuldRun {
    StopSender stop_tx;
    TaskHandle task;
    std::shared_ptr<FeedRecording> recording;
  };

  MarketConnection(std::string symbol, Tasks tasks, RelayWatch watch,
                   std::shared_ptr<orvalis::recording::SessionRecorder> recorder)
      : symbol_(std::move(symbol)), tasks_(std::move(tasks)), watch_(std::move(watch)), recorder_(std::move(recorder)) {}

  std::string symbol_;
  Tasks tasks_;
  RelayWatch watch_;
  std::shared_ptr<orvalis::recording::SessionRecorder> recorder_;  // null without --record
  std::optional<LuldRun> luld_;
};

}  // namespace orvalis_gui
