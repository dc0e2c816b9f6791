// The page's simple commands and the settings commands. connect and disconnect live in
// connection.hpp, set_luld_enabled in luld.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "connection.hpp"
#include "payloads.hpp"

namespace orvalis_gui {

// Stores max(depth, 10) and asks the depth task for a snapshot cut to it.
boost::asio::awaitable<void> set_depth(AppStatePtr state, std::size_t depth);

boost::asio::awaitable<void> set_stats_visible(AppStatePtr state, bool visible);

// Stores the flag, then asks the window; the window's error is returned, the flag kept.
boost::asio::awaitable<CommandError> set_always_on_top(AppHandlePtr app, AppStatePtr state, bool enabled);

// Holds its seven locks together, always taken in the same order.
boost::asio::awaitable<StatePayload> get_state(AppStatePtr state);

boost::asio::awaitable<SettingsPayload> get_settings(AppStatePtr state);

// Puts the new settings in force, writes the settings file (when there is a location) and
// restarts a running connection with them. An empty key means no key.
boost::asio::awaitable<CommandError> save_settings(AppHandlePtr app, AppStatePtr state, std::string remote,
                                                   std::string api_key, std::string luld_ws_url);

CommandError close_window(AppHandle& app);

}  // namespace orvalis_gui
