// The relay subscription loop: keeps a WebSocket connection to the relay for one symbol,
// turns its messages into records on four bounded channels, and reconnects for ever.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "async/channel.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/feed_support.hpp"

namespace orvalis::ws_client {

// Runs until `stop` reads true (or loses its sender), or the depth, trade or volume consumer
// is found gone, or the task is cancelled. Stopped while connected, it closes the relay
// connection at once with a bare Close frame, however quiet the relay is. `tap` sees each
// connection open and close and every frame the relay sends.
boost::asio::awaitable<void> subscribe(std::string url, std::string symbol,
                                       async::Sender<book::DepthUpdate> depth_tx,
                                       async::Sender<ibkr::TradeUpdate> trade_tx,
                                       async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                       async::Sender<ibkr::ContractInfo> info_tx,
                                       async::StopReceiver stop,
                                       feeds::FeedTiming timing = {}, feeds::FrameTap tap = {});

}  // namespace orvalis::ws_client
