#include "commands.hpp"

#include <algorithm>

namespace orvalis_gui {

boost::asio::awaitable<void> set_depth(AppStatePtr state, std::size_t depth) {
  {
    auto guard = co_await state->depth.lock();
    *guard = std::max(depth, kMinDepth);
  }
  state->refresh_requested.store(true);
}

boost::asio::awaitable<void> set_stats_visible(AppStatePtr state, bool visible) {
  auto guard = co_await state->stats_visible.lock();
  *guard = visible;
}

boost::asio::awaitable<CommandError> set_always_on_top(AppHandlePtr app, AppStatePtr state, bool enabled) {
  {
    auto guard = co_await state->always_on_top.lock();
    *guard = enabled;
  }
  co_return app->set_always_on_top(enabled);
}

boost::asio::awaitable<StatePayload> get_state(AppStatePtr state) {
  auto symbol = co_await state->symbol.lock();
  auto connected = co_await state->connected.lock();
  auto depth = co_await state->depth.lock();
  auto ibkr_rows = co_await state->ibkr_rows.lock();
  auto company_info = co_await state->company_info.lock();
  auto stats_visible = co_await state->stats_visible.lock();
  auto always_on_top = co_await state->always_on_top.lock();
  // The guards are released in reverse order of declaration when the frame ends.
  co_return StatePayload{*symbol, *connected, *depth, *ibkr_rows, *company_info, *stats_visible, *always_on_top};
}

boost::asio::awaitable<SettingsPayload> get_settings(AppStatePtr state) {
  auto settings = co_await state->settings.lock();
  co_return SettingsPayload{settings->remote, settings->api_key.value_or(std::string()), settings->luld_ws_url};
}

boost::asio::awaitable<CommandError> save_settings(AppHandlePtr app, AppStatePtr state, std::string remote,
                                                   std::string api_key, std::string luld_ws_url) {
  std::optional<std::string> key;
  if (!api_key.empty()) key = std::move(api_key);
  {
    auto settings = co_await state->settings.lock();
    *settings = AppSettings{remote, key, luld_ws_url};
  }

  if (const auto path = config_path()) {
    if (auto error = write_saved_settings(*path, SavedSettings{remote, key, luld_ws_url})) co_return error;
  }

  std::optional<std::string> symbol;
  {
    auto guard = co_await state->symbol.lock();
    symbol = *guard;
  }
  if (!symbol) co_return std::nullopt;
  bool connected = false;
  {
    auto guard = co_await state->connected.lock();
    connected = *guard;
  }
  if (!connected) co_return std::nullopt;
  co_return co_await connect_inner(std::move(app), std::move(state), std::move(*symbol));
}

CommandError close_window(AppHandle& app) { return app.close_window(); }

}  // namespace orvalis_gui
