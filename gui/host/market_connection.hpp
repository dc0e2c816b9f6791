// Everything one market connection is made of, owned in one place: the relay subscription,
// the four forwarding tasks that carry its channels to the page, the stale-data watchdog and
// the LULD feed of its symbol, with the stop signals that end them. The session's connect
// opens one; its disconnect stops it and waits for all of it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "alert_desk.hpp"
#include "app_handle.hpp"
#include "connection_tape.hpp"
#include "async/stop_signal.hpp"
#include "async/task_handle.hpp"
#include "async/watch.hpp"
#include "events.hpp"
#include "feeds/feed_support.hpp"
#include "price_ladder_link.hpp"
#include "recording/session_recorder.hpp"

namespace orvalis_gui {

class FeedHealth;

// The depth stream of the relay subscription ended by itself (not by a stop).
struct StreamEnded {};

// What a connection's tasks tell their session: the end of the depth stream, and the
// company data that get_state returns.
using ConnectionReport = std::variant<StreamEnded, CompanyInfoPayload>;

// Hands a report to the session. Callable from any thread; never waits.
using ConnectionReporter = std::function<void(ConnectionReport)>;

// What a connection's tasks work with: the window's handle for the events, the way back to
// the session, and what the options and the workspace set for every connection.
struct ConnectionContext {
  AppHandlePtr app;
  ConnectionReporter report;
  std::uint32_t stale_after = 0;  // seconds of relay silence before the warning; 0 = off
  std::shared_ptr<orvalis::recording::SessionRecorder> recorder;  // null without --record
  orvalis::feeds::FeedTiming timing;
  AlertDeskPtr alerts;         // the trader's alerts; null when there are none to watch
  ConnectionTapePtr tape = nullptr;  // the connection's record of its trades; none keeps nothing
  std::uint64_t print_sound = 0;  // large prints from this size sound (0 = never)
  bool trade_sides = false;    // the page colours the tape by the side that took each trade
  std::shared_ptr<const PriceLadderView> price_ladder;  // the window's; null: no price ladder
};

class MarketConnection {
 public:
  // Starts the relay subscription of `symbol` on `relay_url` (API key already in it), the
  // forwarding tasks that take its records, snapshots cut to `depth` and, as the options
  // ask, the stale-data watchdog and the relay's share of the session recording.
  static MarketConnection open(ConnectionContext context, const std::string& symbol, const std::string& relay_url,
                               std::size_t depth);

  MarketConnection(MarketConnection&&) noexcept = default;
  MarketConnection& operator=(MarketConnection&&) noexcept = default;

  const std::string& symbol() const { return symbol_; }
  bool luld_running() const { return luld_.has_value(); }

  // Asks the depth task for a snapshot cut to `depth` at its next tick, changed or not.
  void show_depth(std::size_t depth);

  // Starts the LULD feed of this connection's symbol on `luld_url` (API key already in it).
  // A feed already running is stopped first: a new connection and a new subscription.
  boost::asio::awaitable<void> start_luld_task(std::string luld_url);

  // Stops the LULD feed, when one runs, and waits for its end. Emits nothing itself.
  boost::asio::awaitable<void> stop_luld_task();

  // Stops the relay side (the subscription closes its connection with a Close frame, the
  // forwarding tasks end, the stale-data warning ends) and waits for all of it.
  boost::asio::awaitable<void> stop_relay();

  // Stops everything: the relay side and the LULD feed, both closing at once.
  boost::asio::awaitable<void> stop();

 private:
  friend struct MarketConnectionTestAccess;  // lets tests end one task on its own

  struct Relay {
    orvalis::async::StopSender stop_tx;
    orvalis::async::WatchSender<std::size_t> depth_tx;
    orvalis::async::TaskHandle subscription;
    orvalis::async::TaskHandle depth;
    orvalis::async::TaskHandle trades;
    orvalis::async::TaskHandle rtvolume;
    orvalis::async::TaskHandle info;
    std::shared_ptr<FeedHealth> health;                  // with the stale-data warning on,
    std::optional<orvalis::async::TaskHandle> watchdog;  // and its watchdog, which uses it
  };
  struct LuldRun {
    orvalis::async::StopSender stop_tx;
    orvalis::async::TaskHandle task;
  };

  MarketConnection(ConnectionContext context, std::string symbol, Relay relay)
      : context_(std::move(context)), symbol_(std::move(symbol)), relay_(std::move(relay)) {}

  ConnectionContext context_;
  std::string symbol_;
  Relay relay_;
  std::optional<LuldRun> luld_;
};

}  // namespace orvalis_gui
