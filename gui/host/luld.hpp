// The LULD band feed of the market connection's symbol: started by every connect while
// enabled, stopped by every disconnect, switched by the page's set_luld_enabled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "app_handle.hpp"
#include "app_state.hpp"

namespace orvalis_gui {

// How long the feed waits before it connects again after a failed or lost connection.
inline constexpr std::chrono::milliseconds kLuldReconnectPause{5000};

// Starts a feed task for `symbol` and records its stop sender and handle in the state.
// Does not stop a previous task: callers stop it first. The URL and the API key are read
// here, once; a later change of the settings takes effect at the next start.
boost::asio::awaitable<void> start_luld_task(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::chrono::milliseconds pause = kLuldReconnectPause);

// Signals the current feed task to stop, cancels it and waits for its end. Emits nothing.
boost::asio::awaitable<void> stop_luld_task(AppStatePtr state);

// The page's LULD switch.
boost::asio::awaitable<void> set_luld_enabled(AppHandlePtr app, AppStatePtr state, bool enabled);

// The feed task: connects to `url`, subscribes to `symbol`, forwards band updates and its
// connection state to the page, and reconnects after `pause` until the stop signal is set
// or its sender goes away.
boost::asio::awaitable<void> luld_background(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::string url, StopReceiver stop,
                                             std::chrono::milliseconds pause = kLuldReconnectPause);

}  // namespace orvalis_gui
