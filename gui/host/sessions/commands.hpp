// The page's simple commands and the settings commands, each run as a job of the window's
// session. connect, disconnect and the LULD switch live in connection.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "contract/command_result.hpp"
#include "contract/results.hpp"
#include "sessions/session.hpp"

namespace orvalis_gui {

// Stores max(depth, 10) and asks the depth task (or the replay) for a snapshot cut to it.
boost::asio::awaitable<void> set_depth(SessionState& session, std::size_t depth);

void set_stats_visible(SessionState& session, bool visible);

// Stores the flag, then asks the window; the window's error is returned, the flag kept.
boost::asio::awaitable<CommandError> set_always_on_top(SessionState& session, bool enabled);

// The values the page restores itself from (of a replay window, what the replay shows).
boost::asio::awaitable<StatePayload> get_state(SessionState& session);

SettingsPayload get_settings(const SessionState& session);

PreferencesPayload get_preferences(const SessionState& session);

// Puts the new settings in force for every window, writes the settings file (when there is
// a location) and restarts a running connection with them: this window's at once, the
// other windows' as their next job.
boost::asio::awaitable<CommandError> save_settings(SessionState& session, std::string remote, std::string api_key,
                                                   std::string luld_ws_url);

boost::asio::awaitable<CommandError> close_window(SessionState& session);

}  // namespace orvalis_gui
