// The four tasks of a market connection that carry records from the relay client's
// channels to the book, the state and the page. Each ends when its stop signal reads true,
// when its channel is closed and drained, or when it is aborted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "book.hpp"
#include "channel.hpp"
#include "ibkr.hpp"

namespace orvalis_gui {

// Applies depth records to the book and, on a 100 ms tick, emits one "depth-update" when
// the book changed or a refresh was requested. Reports the end of the depth stream.
boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, AppStatePtr state,
                                                 orvalis::async::Receiver<orvalis::book::DepthUpdate> rx,
                                                 StopReceiver stop);

// One "trade-update" per trade, in arrival order.
boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ibkr::TradeUpdate> rx,
                                                  StopReceiver stop);

// Keeps the latest positive total volume and VWAP for the next snapshot.
boost::asio::awaitable<void> ws_rtvolume_background(AppStatePtr state,
                                                    orvalis::async::Receiver<orvalis::ibkr::RtVolumeUpdate> rx,
                                                    StopReceiver stop);

// Stores the company data and emits "company-info".
boost::asio::awaitable<void> ws_info_background(AppHandlePtr app, AppStatePtr state,
                                                orvalis::async::Receiver<orvalis::ibkr::ContractInfo> rx,
                                                StopReceiver stop);

}  // namespace orvalis_gui
