/*
 * Opens, replaces and stops a session's market connection and switches its LULD feed. connect and
 * disconnect refuse during a replay, then leave the work to connect_inner and disconnect_inner,
 * which do not check for one. Opening stops the old connection first, then resets the session
 * values, tells the page, makes a new tape and only then opens the new connection. handle_report
 * takes what a running connection reports back and updates the same session values.
 */
#include "connection.hpp"

#include <algorithm>

#include "feeds/feed_support.hpp"
#include "events.hpp"
#include "tape_commands.hpp"

namespace orvalis_gui {
namespace {

void emit_status(SessionState& session) {
  const SessionValues& v = session.values;
  emit_event(*session.app, ConnectionStatusPayload{v.connected, v.symbol, v.ibkr_rows});
}

void retitle(AppHandle& app, std::string title) {
  if (app.window_open()) app.set_title(std::move(title));
}

std::string luld_url(const AppSettings& settings) {
  return orvalis::feeds::url_with_api_key(settings.luld_ws_url, settings.api_key);
}

}  // namespace

std::string connected_title(std::string_view symbol) {
  return std::string(symbol) + " \xE2\x80\x94 " + std::string(kBaseTitle);  // em dash U+2014
}

boost::asio::awaitable<CommandError> connect(SessionState& session, std::string symbol, std::size_t depth) {
  if (session.values.replay) co_return std::string(kReplayRefusal);
  std::string normalized = normalize_symbol(symbol);
  if (normalized.empty()) co_return "Symbol cannot be empty";
  if (auto refusal = symbol_refusal(normalized)) co_return refusal;
  // A smaller request is raised to the minimum: 3 is stored as 10, while 25 stays 25. Both
  // refusals come before this, so a refused symbol leaves the stored depth and the running
  // connection as they were.
  session.values.depth = std::max(depth, kMinDepth);
  co_return co_await connect_inner(session, std::move(normalized));
}

boost::asio::awaitable<CommandError> connect_inner(SessionState& session, std::string symbol) {
  // Awaited before any value changes, so the old connection is stopped and released before the new
  // symbol is written. It emits nothing, so the page goes straight from one symbol to the next.
  co_await disconnect_inner(session);

  SessionValues& v = session.values;
  v.symbol = symbol;
  v.company_info.reset();
  v.connected = true;
  // The page hears of the connection before the first record can reach it.
  emit_status(session);
  retitle(*session.app, connected_title(symbol));

  const AppSettings settings = session.workspace->settings();
  const std::string relay_url = orvalis::feeds::url_with_api_key(settings.remote, settings.api_key);
  // A new connection keeps a new record of its trades; the window's filter and venue panel
  // carry over.
  session.tape = std::make_shared<ConnectionTape>(v.tape_filter, v.venue_panel);
  ConnectionContext context = session.next_connection();
  context.tape = session.tape;
  context.print_sound = print_sound_from(session.workspace->preferences());
  session.connection = MarketConnection::open(std::move(context), symbol, relay_url, v.depth);
  if (v.luld_enabled) co_await session.connection->start_luld_task(luld_url(settings));
  co_return std::nullopt;
}

boost::asio::awaitable<CommandError> disconnect(SessionState& session) {
  if (session.values.replay) co_return std::string(kReplayRefusal);
  co_await disconnect_inner(session);
  // Sent after the stop so that it carries connected = false; the symbol is not cleared and still
  // names the last one.
  emit_status(session);
  retitle(*session.app, std::string(kBaseTitle));
  co_return std::nullopt;
}

boost::asio::awaitable<void> disconnect_inner(SessionState& session) {
  // The pointer is tested, not the connected flag: after the depth stream ends by itself the flag
  // is already false, yet the connection is still held and its LULD feed may be running.
  if (session.connection) {
    co_await session.connection->stop();
    session.connection.reset();
  }
  session.values.connected = false;
}

boost::asio::awaitable<void> set_luld_enabled(SessionState& session, bool enabled) {
  session.values.luld_enabled = enabled;
  if (!enabled) {
    if (session.connection) co_await session.connection->stop_luld_task();
    emit_event(*session.app, LuldConnectionStatusPayload{false});
    co_return;
  }
  // Without an open market connection the next connect starts the feed.
  if (!session.values.connected || !session.connection) co_return;
  co_await session.connection->start_luld_task(luld_url(session.workspace->settings()));
}

boost::asio::awaitable<void> handle_report(SessionState& session, std::uint64_t connection_id,
                                           const ConnectionReport& report) {
  // A late report from a replaced connection is dropped; otherwise its company or its end would be
  // applied to the new symbol.
  if (!session.is_current(connection_id)) co_return;
  if (const auto* info = std::get_if<CompanyInfoPayload>(&report)) {
    session.values.company_info = *info;
    co_return;
  }
  // The depth stream ended by itself: the relay side is over. The LULD feed runs on until
  // the next connect or disconnect.
  co_await session.connection->stop_relay();
  if (!session.values.connected) co_return;
  session.values.connected = false;
  emit_status(session);
}

}  // namespace orvalis_gui
