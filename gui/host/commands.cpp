/*
 * Carries out the page's window, settings and state commands against a SessionState. Values
 * belonging to one window live in session.values, while settings, preferences and the replay
 * belong to the workspace that the sessions share. Changing a setting can therefore mean
 * restarting connections in other windows, which is done by posting to each of them.
 */
#include "commands.hpp"

#include <algorithm>

#include "connection.hpp"
#include "tape_commands.hpp"

namespace orvalis_gui {
namespace {

// A window's running connection restarts with the settings now in force.
boost::asio::awaitable<CommandError> reconnect_if_connected(SessionState& session) {
  // A window with no symbol or no connection is left alone and counts as success, so saving
  // settings never opens a connection that was not running.
  const SessionValues& v = session.values;
  if (!v.symbol || !v.connected) co_return std::nullopt;
  co_return co_await connect_inner(session, *v.symbol);
}

}  // namespace

boost::asio::awaitable<void> set_depth(SessionState& session, std::size_t depth) {
  // Raises small requests to the minimum, so a depth of 0 is stored as kMinDepth. The connection
  // and the replay below are given the stored value, not the raw request.
  session.values.depth = std::max(depth, kMinDepth);
  if (session.connection) session.connection->show_depth(session.values.depth);
  if (session.values.replay && session.workspace->replay()) {
    co_await session.workspace->replay()->set_depth(session.app.get(), session.values.depth);
  }
}

void set_stats_visible(SessionState& session, bool visible) { session.values.stats_visible = visible; }

boost::asio::awaitable<CommandError> set_always_on_top(SessionState& session, bool enabled) {
  // Stored before the window is asked, so get_state reports the requested value even if the window
  // returns an error.
  session.values.always_on_top = enabled;
  co_return co_await session.app->set_always_on_top(enabled);
}

boost::asio::awaitable<StatePayload> get_state(SessionState& session) {
  const SessionValues& v = session.values;
  // Filled before the co_await below; for a replay window only connected and company_info are then
  // replaced with the replay's own values.
  StatePayload state{v.symbol, v.connected, v.depth, v.ibkr_rows, v.company_info, v.stats_visible, v.always_on_top};
  // The page asks for the state as it loads: it hears of the filter the window keeps.
  emit_tape_filter(session);
  if (v.replay && session.workspace->replay()) {
    const ReplayWindowState replay = co_await session.workspace->replay()->window_state(session.app.get());
    state.connected = replay.connected;
    state.company_info = replay.company_info;
  }
  co_return state;
}

SettingsPayload get_settings(const SessionState& session) {
  const AppSettings settings = session.workspace->settings();
  // An absent key is shown as an empty string, and save_settings turns an empty string back into
  // an absent key, so an unchanged form round-trips.
  return SettingsPayload{settings.remote, settings.api_key.value_or(std::string()), settings.luld_ws_url};
}

PreferencesPayload get_preferences(const SessionState& session) {
  const Preferences& p = session.workspace->preferences();
  std::optional<std::vector<std::uint64_t>> tiers;
  // An empty list is sent as an absent value, not as an empty array.
  if (!p.tape_tiers.empty()) tiers = p.tape_tiers;
  return PreferencesPayload{p.large_print, p.stale_after, p.chart, session.workspace->recording(), p.tape_colors,
                            session.values.luld_enabled, std::move(tiers), p.print_sound};
}

boost::asio::awaitable<CommandError> save_settings(SessionState& session, std::string remote, std::string api_key,
                                                   std::string luld_ws_url) {
  std::optional<std::string> key;
  if (!api_key.empty()) key = std::move(api_key);
  // In force from here on, whether or not the file can be written.
  session.workspace->set_settings(AppSettings{remote, key, luld_ws_url});

  if (const auto path = config_path()) {
    // A write error ends the command here, before any window reconnects. With no config path the
    // write is skipped and the reconnects still happen.
    if (auto error = write_saved_settings(*path, SavedSettings{remote, key, luld_ws_url})) co_return error;
  }

  // Each other window reconnects in a task on its own session, and its result is dropped; the page
  // hears only about this window's reconnect.
  for (const auto& other : session.workspace->sessions()) {
    if (other->id() == session.session_id) continue;  // reconnected below, in this job
    (void)other->post([](SessionState& s) -> boost::asio::awaitable<void> {
      (void)co_await reconnect_if_connected(s);
    });
  }
  co_return co_await reconnect_if_connected(session);
}

boost::asio::awaitable<CommandError> close_window(SessionState& session) {
  co_return co_await session.app->close_window();
}

}  // namespace orvalis_gui
