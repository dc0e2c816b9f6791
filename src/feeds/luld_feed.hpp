// The LULD band feed: keeps a WebSocket subscription to the LULD server for one symbol and
// reports what it learns on a channel, in order: its connection state and every band.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "feeds/feed_support.hpp"
#include "feeds/luld_protocol.hpp"

namespace orvalis::luld {

// true once the feed has subscribed; false after it lost or closed its connection.
struct FeedStatus {
  bool connected = false;

  friend bool operator==(const FeedStatus&, const FeedStatus&) = default;
};

using FeedEvent = std::variant<FeedStatus, LuldBand>;

// Connects to `url`, subscribes to `symbol`, sends a status and every band on `events`,
// and reconnects after a failed or lost connection, until `stop` reads true or its sender
// goes away. Stopped while streaming, it sends the server a bare Close frame and reports
// itself disconnected. It also ends, quietly, when nobody takes its events any more.
// `tap` sees each connection open and close and every frame the server sends.
boost::asio::awaitable<void> run_feed(std::string url, std::string symbol, async::Sender<FeedEvent> events,
                                      async::WatchReceiver<bool> stop, feeds::FeedTiming timing = {},
                                      feeds::FrameTap tap = {});

}  // namespace orvalis::luld
