// GCC 12 takes the coroutine frames, allocated and freed by Asio's own operators, for a
// mismatched new/delete pair (a false positive of its coroutine lowering).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "connection.hpp"

#include <algorithm>
#include <array>

#include "forwarding_tasks.hpp"
#include "luld.hpp"
#include "ws_client.hpp"

namespace orvalis_gui {
namespace {

using orvalis::async::make_channel;
using orvalis::async::make_watch;

// Length of the Unicode white-space character (UTF-8) at the start or end of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) return 1;
  for (auto space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

boost::asio::awaitable<void> stop_task(Locked<std::optional<TaskHandle>>& field) {
  // The field stays locked while the task winds down; the forwarding tasks never take a
  // task-handle lock, so this wait cannot deadlock.
  auto guard = co_await field.lock();
  if (auto handle = std::exchange(*guard, std::nullopt)) {
    handle->abort();
    co_await handle->join();
  }
}

void emit_status(AppHandle& app, bool connected, std::optional<std::string> symbol, std::int32_t ibkr_rows) {
  app.emit(kConnectionStatusEvent, to_json(ConnectionStatusPayload{connected, std::move(symbol), ibkr_rows}));
}

void retitle(AppHandle& app, const std::string& title) {
  if (app.has_main_window()) (void)app.set_title(title);
}

}  // namespace

std::string normalize_symbol(std::string_view symbol) {
  while (std::size_t n = leading_space(symbol)) symbol.remove_prefix(n);
  while (std::size_t n = trailing_space(symbol)) symbol.remove_suffix(n);
  std::string out(symbol);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

std::string build_relay_url(std::string_view remote, const std::optional<std::string>& api_key) {
  std::string url(remote);
  if (!api_key) return url;
  url += remote.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
  url += *api_key;
  return url;
}

std::string connected_title(std::string_view symbol) {
  return std::string(symbol) + " \xE2\x80\x94 " + std::string(kBaseTitle);  // em dash U+2014
}

boost::asio::awaitable<CommandError> connect(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::size_t depth) {
  std::string normalized = normalize_symbol(symbol);
  if (normalized.empty()) co_return "Symbol cannot be empty";
  co_await store(state->depth, std::max(depth, kMinDepth));
  co_return co_await connect_inner(std::move(app), std::move(state), std::move(normalized));
}

boost::asio::awaitable<CommandError> connect_inner(AppHandlePtr app, AppStatePtr state, std::string symbol) {
  auto connect_guard = co_await state->connect_lock.lock();
  co_await disconnect_inner(state);

  state->refresh_requested.store(false);
  co_await store(state->book, orvalis::book::L2Book(symbol));
  co_await store(state->metrics, orvalis::metrics::MetricsTracker());
  co_await store(state->symbol, std::optional<std::string>(symbol));
  co_await store(state->company_info, std::optional<CompanyInfoPayload>());
  const AppSettings settings = co_await read(state->settings);
  const std::string url = build_relay_url(settings.remote, settings.api_key);

  const auto ex = app->executor();
  auto depth_channel = make_channel<orvalis::book::DepthUpdate>(ex, kDepthChannelCapacity);
  auto trade_channel = make_channel<orvalis::ibkr::TradeUpdate>(ex, kTradeChannelCapacity);
  auto volume_channel = make_channel<orvalis::ibkr::RtVolumeUpdate>(ex, kVolumeChannelCapacity);
  auto info_channel = make_channel<orvalis::ibkr::ContractInfo>(ex, kInfoChannelCapacity);

  // Never aborted: the subscription ends by itself once it finds its consumers gone.
  (void)TaskHandle::spawn(ex, orvalis::ws_client::subscribe(
                                  url, symbol, std::move(depth_channel.first), std::move(trade_channel.first),
                                  std::move(volume_channel.first), std::move(info_channel.first)));

  co_await store(state->connected, true);
  const std::int32_t ibkr_rows = co_await read(state->ibkr_rows);
  emit_status(*app, true, symbol, ibkr_rows);
  retitle(*app, connected_title(symbol));

  auto stop = make_watch<bool>(ex, false);
  co_await store(state->stop_tx, std::optional<StopSender>(std::move(stop.first)));
  StopReceiver& stop_rx = stop.second;

  co_await store(state->depth_task,
                 std::optional<TaskHandle>(TaskHandle::spawn(
                     ex, ws_depth_background(app, state, std::move(depth_channel.second), stop_rx))));
  co_await store(state->trades_task, std::optional<TaskHandle>(TaskHandle::spawn(
                                         ex, ws_trades_background(app, std::move(trade_channel.second), stop_rx))));
  co_await store(state->rtvolume_task,
                 std::optional<TaskHandle>(TaskHandle::spawn(
                     ex, ws_rtvolume_background(state, std::move(volume_channel.second), stop_rx))));
  co_await store(state->info_task,
                 std::optional<TaskHandle>(TaskHandle::spawn(
                     ex, ws_info_background(app, state, std::move(info_channel.second), stop_rx))));

  if (co_await read(state->luld_enabled)) co_await start_luld_task(app, state, symbol);
  co_return std::nullopt;
}

boost::asio::awaitable<CommandError> disconnect(AppHandlePtr app, AppStatePtr state) {
  // Serialised with connects, so a connect that completes is never left half undone (its
  // tasks running with `connected` false) and the page's status events keep their order.
  auto connect_guard = co_await state->connect_lock.lock();
  co_await disconnect_inner(state);
  auto symbol = co_await read(state->symbol);
  const std::int32_t ibkr_rows = co_await read(state->ibkr_rows);
  emit_status(*app, false, std::move(symbol), ibkr_rows);
  retitle(*app, std::string(kBaseTitle));
  co_return std::nullopt;
}

boost::asio::awaitable<void> disconnect_inner(AppStatePtr state) {
  {
    auto stop_tx = co_await state->stop_tx.lock();
    if (auto sender = std::exchange(*stop_tx, std::nullopt)) (void)sender->send(true);
  }
  co_await stop_task(state->depth_task);
  co_await stop_task(state->trades_task);
  co_await stop_task(state->rtvolume_task);
  co_await stop_task(state->info_task);
  co_await stop_luld_task(state);
  co_await store(state->connected, false);
  co_await store(state->total_volume, 0.0);
  co_await store(state->vwap, 0.0);
}

}  // namespace orvalis_gui
