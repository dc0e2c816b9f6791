/*
 * Carries out the page's simple commands on the shared AppState. Changes go through `values.with`,
 * and the getters build their payloads from a copy of those values. Window requests are passed to
 * the app handle, while saving settings may also write a file and reconnect.
 */
#include "commands.hpp"

#include <algorithm>

namespace orvalis_gui {

void set_depth(AppState& state, std::size_t depth) {
  state.values.with([depth](HostValues& v) { v.depth = std::max(depth, kMinDepth); });
  // Raised after the new depth is stored, so whoever sees the flag finds that depth in place.
  state.refresh_requested.store(true);
}

void set_stats_visible(AppState& state, bool visible) {
  state.values.with([visible](HostValues& v) { v.stats_visible = visible; });
}

boost::asio::awaitable<CommandError> set_always_on_top(AppHandlePtr app, AppStatePtr state, bool enabled) {
  state->values.with([enabled](HostValues& v) { v.always_on_top = enabled; });
  co_return co_await app->set_always_on_top(enabled);
}

StatePayload get_state(const AppState& state) {
  const HostValues v = state.values.copy();
  return StatePayload{v.symbol, v.connected, v.depth, v.ibkr_rows, v.company_info, v.stats_visible, v.always_on_top};
}

SettingsPayload get_settings(const AppState& state) {
  const AppSettings settings = state.values.copy().settings;
  // An absent key is shown as an empty string, which save_settings turns back into no key.
  return SettingsPayload{settings.remote, settings.api_key.value_or(std::string()), settings.luld_ws_url};
}

PreferencesPayload get_preferences(const AppState& state) {
  // Only `recording` comes from the shared values; the rest is read from `preferences` directly.
  const Preferences& p = state.preferences;
  return PreferencesPayload{p.large_print, p.stale_after, p.chart, state.values.copy().recording};
}

boost::asio::awaitable<CommandError> save_settings(AppHandlePtr app, AppStatePtr state, std::string remote,
                                                   std::string api_key, std::string luld_ws_url) {
  std::optional<std::string> key;
  if (!api_key.empty()) key = std::move(api_key);
  // In force from here on, whether or not the file can be written.
  state->values.with([&](HostValues& v) { v.settings = AppSettings{remote, key, luld_ws_url}; });

  if (const auto path = config_path()) {
    // A failed write returns before the restart, so a running connection is not restarted,
    // although the new settings are already stored.
    if (auto error = write_saved_settings(*path, SavedSettings{remote, key, luld_ws_url})) co_return error;
  }

  // A running connection restarts with the new settings.
  const auto [symbol, connected] = state->values.with([](const HostValues& v) { return std::pair(v.symbol, v.connected); });
  // Without both a symbol and a connection there is nothing to restart, and the save counts as a
  // success.
  if (!symbol || !connected) co_return std::nullopt;
  co_return co_await connect_inner(std::move(app), std::move(state), *symbol);
}

boost::asio::awaitable<CommandError> close_window(AppHandlePtr app) { co_return co_await app->close_window(); }

}  // namespace orvalis_gui
