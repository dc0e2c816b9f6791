// GCC 12 takes the coroutine frames, allocated and freed by Asio's own operators, for a
// mismatched new/delete pair (a false positive of its coroutine lowering).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "luld.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "connection.hpp"
#include "log.hpp"
#include "luld_payloads.hpp"
#include "luld_protocol.hpp"
#include "ws_connect.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::net::WsConnection;

void emit_status(AppHandle& app, bool connected) {
  app.emit(kLuldConnectionStatusEvent, to_json(LuldConnectionStatusPayload{connected}));
}

// The server ended the connection in order: with a Close frame, or by ending the stream.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == boost::beast::websocket::error::closed || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated;
}

std::string_view text_of(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Waits `pause` unless a stop notification comes first; true when the pause ran out.
asio::awaitable<bool> pause_unless_stopped(StopReceiver& stop, std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  const auto woken = co_await (timer.async_wait(asio::use_awaitable) || stop.changed());
  co_return woken.index() == 0;
}

// Handles server messages until the connection ends. Errors after our own Close frame are
// the closing of the connection, not failures.
asio::awaitable<void> forward_messages(AppHandle& app, WsConnection& ws, const bool& stopping) {
  const auto log = orvalis::log::get(orvalis::log::kGui);
  boost::beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    const auto message = co_await ws.read(buffer);
    if (message.error) {
      if (!stopping && !is_end_of_stream(message.error)) log->error("LULD WS error: {}", message.error.message());
      co_return;
    }
    if (!message.text) continue;
    const auto parsed = parse_luld_message(text_of(buffer));
    if (const auto* update = std::get_if<LuldUpdatePayload>(&parsed)) {
      app.emit(kLuldUpdateEvent, to_json(*update));
    } else if (std::holds_alternative<LuldPing>(parsed)) {
      (void)co_await ws.write_text(luld_pong_message());
    }
  }
}

// Waits for the stop signal to read true or lose its sender, then closes the connection
// with a bare Close frame. The read still pending in forward_messages takes the server's
// answer, as the closing handshake requires.
asio::awaitable<void> close_on_stop(WsConnection& ws, StopReceiver& stop, bool& stopping) {
  for (;;) {
    const bool sender_alive = co_await stop.changed();
    if (!sender_alive || stop.borrow()) break;
  }
  stopping = true;
  (void)co_await ws.close();
}

}  // namespace

asio::awaitable<void> start_luld_task(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                      std::chrono::milliseconds pause) {
  const auto ex = app->executor();
  auto stop = orvalis::async::make_watch<bool>(ex, false);
  {
    // A sender still held here is dropped unset; its task ends when it sees it gone.
    auto stop_tx = co_await state->luld_stop_tx.lock();
    *stop_tx = std::move(stop.first);
  }
  const AppSettings settings = co_await read(state->settings);
  std::string url = build_relay_url(settings.luld_ws_url, settings.api_key);
  auto handle = TaskHandle::spawn(
      ex, luld_background(app, state, std::move(symbol), std::move(url), std::move(stop.second), pause));
  auto task = co_await state->luld_task.lock();
  *task = std::move(handle);
}

asio::awaitable<void> stop_luld_task(AppStatePtr state) {
  {
    auto stop_tx = co_await state->luld_stop_tx.lock();
    if (auto sender = std::exchange(*stop_tx, std::nullopt)) (void)sender->send(true);
  }
  // Held while the task winds down; the task never takes this lock, so this cannot deadlock.
  auto task = co_await state->luld_task.lock();
  if (auto handle = std::exchange(*task, std::nullopt)) {
    handle->abort();
    co_await handle->join();
  }
}

asio::awaitable<void> set_luld_enabled(AppHandlePtr app, AppStatePtr state, bool enabled) {
  {
    auto flag = co_await state->luld_enabled.lock();
    *flag = enabled;
  }
  if (!enabled) {
    co_await stop_luld_task(state);
    emit_status(*app, false);
    co_return;
  }
  // Without an open market connection the next connect starts the feed.
  if (!co_await read(state->connected)) co_return;
  const auto symbol = co_await read(state->symbol);
  if (!symbol) co_return;
  co_await stop_luld_task(state);
  co_await start_luld_task(app, state, *symbol);
}

asio::awaitable<void> luld_background(AppHandlePtr app, [[maybe_unused]] AppStatePtr state, std::string symbol,
                                      std::string url, StopReceiver stop, std::chrono::milliseconds pause) {
  const auto log = orvalis::log::get(orvalis::log::kGui);
  const std::string logged_url = orvalis::log::mask_api_key(url);

  for (;;) {
    auto opened = co_await (orvalis::net::connect_websocket(url) || stop.changed());
    if (opened.index() == 1) co_return;
    auto& result = std::get<0>(opened);
    if (!result.connection) {
      log->warn("LULD WS connect failed ({}): {}", logged_url, result.error);
      if (!co_await pause_unless_stopped(stop, pause)) co_return;
      continue;
    }

    WsConnection& ws = *result.connection;
    if (const auto ec = co_await ws.write_text(luld_subscribe_message(symbol))) {
      log->warn("LULD WS subscribe send failed: {}", ec.message());
      continue;
    }
    emit_status(*app, true);
    log->info("LULD WS connected, subscribed to {}", symbol);

    bool stopping = false;
    co_await (forward_messages(*app, ws, stopping) || close_on_stop(ws, stop, stopping));
    result.connection.reset();

    emit_status(*app, false);
    if (stopping || stop.borrow()) co_return;
    log->info("LULD WS disconnected, reconnecting in 5s...");
    if (!co_await pause_unless_stopped(stop, pause)) co_return;
  }
}

}  // namespace orvalis_gui
