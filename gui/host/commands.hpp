// The page's simple commands and the settings commands. connect, disconnect and the LULD
// switch live in connection.hpp.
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
void set_depth(AppState& state, std::size_t depth);

void set_stats_visible(AppState& state, bool visible);

// Stores the flag, then asks the window; the window's error is returned, the flag kept.
boost::asio::awaitable<CommandError> set_always_on_top(AppHandlePtr app, AppStatePtr state, bool enabled);

// One consistent copy of the values the page restores itself from.
StatePayload get_state(const AppState& state);

SettingsPayload get_settings(const AppState& state);

PreferencesPayload get_preferences(const AppState& state);

// Puts the new settings in force, writes the settings file (when there is a location) and
// restarts a running connection with them. An empty key means no key.
boost::asio::awaitable<CommandError> save_settings(AppHandlePtr app, AppStatePtr state, std::string remote,
                                                   std::string api_key, std::string luld_ws_url);

boost::asio::awaitable<CommandError> close_window(AppHandlePtr app);

}  // namespace orvalis_gui
