// The four tasks of a market connection that carry records from the relay subscription's
// channels to the page and to the state. Each ends when its stop signal reads true or its
// sender goes away, when its channel is closed and drained, or when it is aborted.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "async/channel.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"

namespace orvalis_gui {

// The latest positive total volume and VWAP of the connection: the volume task writes them,
// the depth task puts them in its next snapshot. 0 until the relay sends one.
struct LatestVolume {
  std::atomic<double> total_volume{0.0};
  std::atomic<double> vwap{0.0};
};

// Owns the book of `symbol` and its statistics: applies depth records to the book and, on
// a 100 ms tick, emits one "depth-update" when the book changed or a refresh was requested.
// Reports the end of the depth stream.
boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                                 orvalis::async::Receiver<orvalis::book::DepthUpdate> rx,
                                                 StopReceiver stop, std::shared_ptr<const LatestVolume> volume);

// One "trade-update" per trade, in arrival order.
boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ibkr::TradeUpdate> rx,
                                                  StopReceiver stop);

// Keeps the latest positive total volume and VWAP for the next snapshot.
boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<LatestVolume> volume,
                                                    orvalis::async::Receiver<orvalis::ibkr::RtVolumeUpdate> rx,
                                                    StopReceiver stop);

// Stores the company data for get_state and emits "company-info".
boost::asio::awaitable<void> ws_info_background(AppHandlePtr app, AppStatePtr state,
                                                orvalis::async::Receiver<orvalis::ibkr::ContractInfo> rx,
                                                StopReceiver stop);

}  // namespace orvalis_gui
