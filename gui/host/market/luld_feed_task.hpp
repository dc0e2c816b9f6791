// The host's side of the LULD band feed: runs the library's feed for one symbol and turns
// what it reports into the page's "luld-connection-status" and "luld-update" events.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "app_handle.hpp"
#include "async/stop_signal.hpp"
#include "feeds/feed_support.hpp"

namespace orvalis_gui {

// Hears each band of the feed's symbol: its limits up and down.
using BandHook = std::function<void(double limit_up, double limit_down)>;

// The feed task: connects to `url`, subscribes to `symbol`, forwards band updates and its
// connection state to the page, and reconnects after a pause until the stop signal reads
// true or its sender goes away. Everything the feed reported before it ended reaches the
// page. `tap` sees the feed's connections and frames (the session recording); `on_band`, when
// set, each band after the page has it.
boost::asio::awaitable<void> luld_background(AppHandlePtr app, std::string symbol, std::string url,
                                             orvalis::async::StopReceiver stop, orvalis::feeds::FeedTiming timing = {},
                                             orvalis::feeds::FrameTap tap = {}, BandHook on_band = {});

}  // namespace orvalis_gui
