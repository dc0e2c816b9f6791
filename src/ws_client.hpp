// The relay subscription loop: keeps a WebSocket connection to the relay for one symbol,
// turns its messages into records on four bounded channels, and reconnects for ever.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "book.hpp"
#include "channel.hpp"
#include "ibkr.hpp"

namespace orvalis::ws_client {

inline constexpr std::chrono::milliseconds kReconnectPause{5000};

// Runs until the depth, trade or volume consumer is found gone (or the task is cancelled).
// `pause` is the wait between connection attempts; only tests shorten it.
boost::asio::awaitable<void> subscribe(std::string url, std::string symbol,
                                       async::Sender<book::DepthUpdate> depth_tx,
                                       async::Sender<ibkr::TradeUpdate> trade_tx,
                                       async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                       async::Sender<ibkr::ContractInfo> info_tx,
                                       std::chrono::milliseconds pause = kReconnectPause);

}  // namespace orvalis::ws_client
