#include "feeds/luld_feed.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "util/log.hpp"

namespace orvalis::luld {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using net::WsConnection;
using Stop = async::WatchReceiver<bool>;
using Events = async::Sender<FeedEvent>;

// Waits `pause` unless a stop notification comes first; true when the pause ran out.
asio::awaitable<bool> pause_unless_stopped(Stop& stop, std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  const auto woken = co_await (timer.async_wait(asio::use_awaitable) || stop.changed());
  co_return woken.index() == 0;
}

// Hands server messages on until the connection ends or nobody takes the events. Errors
// after our own Close frame are the closing of the connection, not failures.
asio::awaitable<void> forward_messages(WsConnection& ws, Events& events, const bool& stopping,
                                       const feeds::FrameTap& tap) {
  const auto log = log::get(log::kGui);
  boost::beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    const auto message = co_await ws.read(buffer);
    if (message.error) {
      if (!stopping && !feeds::is_end_of_stream(message.error)) {
        log->error("LULD WS error: {}", message.error.message());
      }
      co_return;
    }
    if (tap.heard) tap.heard();
    if (!message.text) continue;
    if (tap.text) tap.text(feeds::text_of(buffer));
    auto parsed = read_server_message(feeds::text_of(buffer));
    if (auto* band = std::get_if<LuldBand>(&parsed)) {
      if (co_await events.send(std::move(*band))) co_return;
    } else if (std::holds_alternative<PingMessage>(parsed)) {
      (void)co_await ws.write_text(feeds::pong_message());
    }
  }
}

// Waits for the stop signal to read true or lose its sender, then closes the connection
// with a bare Close frame. The read still pending in forward_messages takes the server's
// answer, as the closing handshake requires.
asio::awaitable<void> close_on_stop(WsConnection& ws, Stop& stop, bool& stopping) {
  for (;;) {
    const bool sender_alive = co_await stop.changed();
    if (!sender_alive || stop.borrow()) break;
  }
  stopping = true;
  (void)co_await ws.close();
}

}  // namespace

asio::awaitable<void> run_feed(std::string url, std::string symbol, Events events, Stop stop,
                               feeds::FeedTiming timing, feeds::FrameTap tap) {
  // The LULD lines are logged under the program's target, where operators look for them.
  const auto log = log::get(log::kGui);
  const std::string logged_url = log::mask_api_key(url);

  for (;;) {
    auto opened = co_await (net::connect_websocket(url, timing.open_limit) || stop.changed());
    if (opened.index() == 1) co_return;
    auto& result = std::get<0>(opened);
    if (!result.connection) {
      log->warn("LULD WS connect failed ({}): {}", logged_url, result.error);
      if (!co_await pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
      continue;
    }

    WsConnection& ws = *result.connection;
    if (const auto ec = co_await ws.write_text(feeds::subscription_message(symbol))) {
      log->warn("LULD WS subscribe send failed: {}", ec.message());
      continue;
    }
    if (co_await events.send(FeedStatus{true})) co_return;
    log->info("LULD WS connected, subscribed to {}", symbol);

    bool stopping = false;
    {
      const feeds::TapConnectionScope tapped(tap);
      if (tap.heard) ws.on_control_frame(tap.heard);
      co_await (forward_messages(ws, events, stopping, tap) || close_on_stop(ws, stop, stopping));
    }
    result.connection.reset();

    if (co_await events.send(FeedStatus{false})) co_return;
    if (stopping || stop.borrow() || events.receiver_gone()) co_return;
    log->info("LULD WS disconnected, reconnecting in 5s...");
    if (!co_await pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
  }
}

}  // namespace orvalis::luld
