// The four tasks of a market connection that carry records from the relay subscription's
// channels to the page and to the session. Each ends when its stop signal reads true or its
// sender goes away, when its channel is closed and drained, or when it is aborted.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app_handle.hpp"
#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "async/watch.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/relay_feed.hpp"
#include "alert_desk.hpp"
#include "market_connection.hpp"
#include "price_ladder_link.hpp"
#include "trade_path.hpp"

namespace orvalis_gui {

// The latest positive total volume and VWAP of the connection: the volume task writes them,
// the depth task puts them in its next snapshot. 0 until the relay sends one.
struct LatestVolume {
  std::atomic<double> total_volume{0.0};
  std::atomic<double> vwap{0.0};
};

// The best bid and ask of the connection's book as the depth task has applied it: the depth
// task publishes them each time it has taken every depth record waiting, the trade task
// classifies each trade against them as it takes it. The two channels are not lined up, so
// a trade meets the book a few records behind or ahead of the relay's own order; but never
// the book of another relay connection: each side counts the NewConnection marks of its
// own channel, and a trade reads the prices only of the book of its own connection.
class TopOfBook {
 public:
  using Prices = BestPrices;
  // The prices of the book of relay connection `connection` (1 for the first).
  void publish(std::uint64_t connection, Prices prices) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    prices_ = prices;
  }
  // The prices for a trade of relay connection `connection`: none while the book is still
  // that of a connection before it, or already that of one after it.
  Prices read(std::uint64_t connection) const {
    std::lock_guard lock(mutex_);
    return connection == connection_ ? prices_ : Prices{};
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t connection_ = 0;
  Prices prices_;
};

// What the trade task does beyond the page's tape, all optional.
struct TradeFlow {
  std::string symbol;                    // the connection's
  std::shared_ptr<const TopOfBook> top;  // without it every trade is neutral
  AlertDeskPtr alerts;                   // the trader's alerts, evaluated on each trade
  bool desktop_alerts = true;            // false in a replay: alerts show in the window only
  ConnectionTapePtr tape = nullptr;      // keeps every trade (the export, the venue shares)
  std::uint64_t print_sound = 0;         // large prints from this size sound (0 = never)
  bool trade_sides = false;              // a "trade-side" after each "trade-update"
};

// The price ladder's links for one connection (price_ladder_link.hpp); without a view the
// depth task keeps no ladder.
struct LadderLinks {
  std::shared_ptr<const PriceLadderView> view;
  std::shared_ptr<LadderPrints> prints;
};

// Owns the book of `symbol` and its statistics: applies depth records to the book and, on a
// 100 ms tick, emits one "depth-update" when the book changed or `depth` was sent (the
// levels per side to show; every send asks for a snapshot). At each new relay connection
// after the first records it starts a new, empty book, shown at the next tick; the
// statistics carry on, and are not fed a new book before its first record. Reports the end
// of the depth stream. With `tape`, each snapshot shown goes to it and each tick publishes
// its venue shares (ConnectionTape: only while the page shows its venue panel). With
// `ladder`, keeps the price ladder of the book while the page shows it (ladder_feed.hpp) and
// sends it on the same tick.
boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, std::string symbol,
                                                 orvalis::async::Receiver<orvalis::ws_client::DepthRecord> rx,
                                                 orvalis::async::StopReceiver stop,
                                                 orvalis::async::WatchReceiver<std::size_t> depth,
                                                 std::shared_ptr<const LatestVolume> volume, ConnectionReporter report,
                                                 std::shared_ptr<TopOfBook> top = nullptr,
                                                 ConnectionTapePtr tape = nullptr, LadderLinks ladder = {});

// One "trade-update" per trade, in arrival order. Each trade is classified by the side that
// took it (TopOfBook, the book of its own relay connection) into the connection's volume
// profile, which carries on across the relay's reconnects and goes to the page as one
// "volume-profile" at most every 100 ms while it changes, and evaluated against the
// trader's alerts. With `ladder`, each trade with its side also goes to the price ladder.
boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ws_client::TradeRecord> rx,
                                                  orvalis::async::StopReceiver stop, TradeFlow flow = {},
                                                  std::shared_ptr<LadderPrints> ladder = nullptr);

// Keeps the latest positive total volume and VWAP for the next snapshot.
boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<LatestVolume> volume,
                                                    orvalis::async::Receiver<orvalis::ibkr::RtVolumeUpdate> rx,
                                                    orvalis::async::StopReceiver stop);

// Reports the company data to the session (for get_state), then emits "company-info".
boost::asio::awaitable<void> ws_info_background(AppHandlePtr app,
                                                orvalis::async::Receiver<orvalis::ibkr::ContractInfo> rx,
                                                orvalis::async::StopReceiver stop, ConnectionReporter report);

}  // namespace orvalis_gui
