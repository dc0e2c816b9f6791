// The relay subscription loop: keeps a WebSocket connection to the relay for one symbol,
// turns its messages into records on four bounded channels, and reconnects for ever.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "async/channel.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/feed_support.hpp"

namespace orvalis::ws_client {

// Put on the depth and trade channels at the start of each new relay connection, in order
// with the records: what follows belongs to that connection. Its relay builds the book
// afresh (a snapshot of inserts at positions of its own) and knows nothing of the rows the
// connection before it left, so no record after the mark may meet a book from before it.
struct NewConnection {
  friend bool operator==(const NewConnection&, const NewConnection&) = default;
};

// What the depth and trade channels carry.
using DepthRecord = std::variant<book::DepthUpdate, NewConnection>;
using TradeRecord = std::variant<ibkr::TradeUpdate, NewConnection>;

// Runs until `stop` reads true (or loses its sender), or the depth, trade or volume consumer
// is found gone, or the task is cancelled. Stopped while connected, it closes the relay
// connection at once with a bare Close frame, however quiet the relay is. `tap` sees each
// connection open and close and every frame the relay sends, and hears of each connection
// lost. Every connection starts with a NewConnection on the depth and trade channels.
boost::asio::awaitable<void> subscribe(std::string url, std::string symbol,
                                       async::Sender<DepthRecord> depth_tx,
                                       async::Sender<TradeRecord> trade_tx,
                                       async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                       async::Sender<ibkr::ContractInfo> info_tx,
                                       async::StopReceiver stop,
                                       feeds::FeedTiming timing = {}, feeds::FrameTap tap = {});

}  // namespace orvalis::ws_client
