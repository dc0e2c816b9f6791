/*
 * Opens, replaces and ends the single market connection kept in the shared state. A connect cleans
 * the symbol, stops whatever is running, rewrites the per-symbol values, reports to the page and
 * then fills the slot; a disconnect empties the slot and reports the symbol that was last in use.
 * The LULD switch acts on the connection in the slot and leaves its flag behind for the next
 * connect. Each command takes the connection lock before it touches the slot and holds it across
 * its awaits.
 */
#include "connection.hpp"

#include <algorithm>
#include <array>

#include "feeds/feed_support.hpp"
#include "luld_payloads.hpp"

namespace orvalis_gui {
namespace {

using ConnectionSlot = std::optional<MarketConnection>;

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

// Tries the last one, two and three bytes, the lengths a listed character can have. The match must
// fill the whole tail: for " A" the two-byte tail yields 1, not 2, so the A is kept. For
// "A\xC2\xA0" one byte fails and two match, giving 2.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

void emit_status(AppHandle& app, bool connected, std::optional<std::string> symbol, std::int32_t ibkr_rows) {
  app.emit(kConnectionStatusEvent, to_json(ConnectionStatusPayload{connected, std::move(symbol), ibkr_rows}));
}

void retitle(AppHandle& app, std::string title) {
  if (app.has_main_window()) app.set_title(std::move(title));
}

std::string luld_url(const AppSettings& settings) {
  return orvalis::feeds::url_with_api_key(settings.luld_ws_url, settings.api_key);
}

// disconnect_inner's work, for a caller that already holds the connection lock.
boost::asio::awaitable<void> stop_connection(ConnectionSlot& connection, AppState& state) {
  // stop() is awaited before the reset, which destroys the object it works on. With an empty slot
  // only the flag is cleared.
  if (connection) {
    co_await connection->stop();
    connection.reset();
  }
  state.values.with([](HostValues& v) { v.connected = false; });
}

}  // namespace

// Only the letters a to z are raised, whatever the locale, so the bytes of a multi-byte character
// inside the symbol pass unchanged: " brk b " becomes "BRK B". Input of nothing but white space
// gives an empty string.
std::string normalize_symbol(std::string_view symbol) {
  while (std::size_t n = leading_space(symbol)) symbol.remove_prefix(n);
  while (std::size_t n = trailing_space(symbol)) symbol.remove_suffix(n);
  std::string out(symbol);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

std::string connected_title(std::string_view symbol) {
  return std::string(symbol) + " \xE2\x80\x94 " + std::string(kBaseTitle);  // em dash U+2014
}

boost::asio::awaitable<CommandError> connect(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::size_t depth) {
  std::string normalized = normalize_symbol(symbol);
  // Refused before anything is touched, so a running connection and the stored depth survive a
  // blank symbol.
  if (normalized.empty()) co_return "Symbol cannot be empty";
  state->values.with([depth](HostValues& v) { v.depth = std::max(depth, kMinDepth); });
  co_return co_await connect_inner(std::move(app), std::move(state), std::move(normalized));
}

boost::asio::awaitable<CommandError> connect_inner(AppHandlePtr app, AppStatePtr state, std::string symbol) {
  auto connection = co_await state->connection.lock();
  // Must come before the values are written below: stopping sets `connected` to false and would
  // undo the true stored for the new connection.
  co_await stop_connection(*connection, *state);

  // A refresh still pending from the previous connection is not carried over to the new book.
  state->refresh_requested.store(false);
  const auto [settings, ibkr_rows, luld_enabled] = state->values.with([&symbol](HostValues& v) {
    v.symbol = symbol;
    v.company_info.reset();
    v.connected = true;
    return std::tuple(v.settings, v.ibkr_rows, v.luld_enabled);
  });
  // The page hears of the connection before the first record can reach it.
  emit_status(*app, true, symbol, ibkr_rows);
  retitle(*app, connected_title(symbol));

  const std::string relay_url = orvalis::feeds::url_with_api_key(settings.remote, settings.api_key);
  *connection = MarketConnection::open(app, state, symbol, relay_url);
  if (luld_enabled) co_await (*connection)->start_luld_task(app, luld_url(settings), state->feed_timing);
  co_return std::nullopt;
}

boost::asio::awaitable<CommandError> disconnect(AppHandlePtr app, AppStatePtr state) {
  // Under the connection lock, so a connect that completes is never left half undone (its
  // tasks running with `connected` false) and the page's status events keep their order.
  auto connection = co_await state->connection.lock();
  co_await stop_connection(*connection, *state);
  // Stopping leaves the symbol in place, so the event can still name it. It is sent even when no
  // connection was open.
  auto [symbol, ibkr_rows] = state->values.with([](const HostValues& v) { return std::pair(v.symbol, v.ibkr_rows); });
  emit_status(*app, false, std::move(symbol), ibkr_rows);
  retitle(*app, std::string(kBaseTitle));
  co_return std::nullopt;
}

boost::asio::awaitable<void> disconnect_inner(AppStatePtr state) {
  auto connection = co_await state->connection.lock();
  co_await stop_connection(*connection, *state);
}

boost::asio::awaitable<void> set_luld_enabled(AppHandlePtr app, AppStatePtr state, bool enabled) {
  auto connection = co_await state->connection.lock();
  // The flag is stored even with no connection open, because connect_inner reads it to decide
  // whether to start the feed.
  const auto [connected, settings] = state->values.with([enabled](HostValues& v) {
    v.luld_enabled = enabled;
    return std::pair(v.connected, v.settings);
  });
  if (!enabled) {
    // Tests the slot and not `connected`: the depth task clears that flag when its stream ends,
    // while the connection, and perhaps its LULD feed, is still in the slot.
    if (*connection) co_await (*connection)->stop_luld_task();
    app->emit(kLuldConnectionStatusEvent, to_json(LuldConnectionStatusPayload{false}));
    co_return;
  }
  // Without an open market connection the next connect starts the feed.
  if (!connected || !*connection) co_return;
  co_await (*connection)->start_luld_task(app, luld_url(settings), state->feed_timing);
}

}  // namespace orvalis_gui
