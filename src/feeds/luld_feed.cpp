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

// Hands server messages on until the connection ends, nobody takes the events, or the
// feed is stopped. Runs beside close_on_stop: it looks at the stop before every operation
// it starts on the connection. Errors after our own Close frame are the closing of the
// connection, not failures.
asio::awaitable<void> forward_messages(WsConnection& ws, Events& events, feeds::ConnectionUse& use,
                                       const feeds::FrameTap& tap) {
  const auto log = log::get(log::kGui);
  boost::beast::flat_buffer buffer;
  for (;;) {
    if (use.stopping) co_return co_await feeds::close_for_reader(ws, use);
    buffer.clear();
    const auto message = co_await feeds::read_for_closer(ws, buffer, use);
    if (use.stopping) co_return co_await feeds::close_for_reader(ws, use);  // what came after our Close frame
    if (message.error) {
      if (!feeds::is_end_of_stream(message.error)) log->error("LULD WS error: {}", message.error.message());
      co_return;
    }
    if (tap.heard) tap.heard();
    if (!message.text) continue;
    if (tap.text) tap.text(feeds::text_of(buffer));
    auto parsed = read_server_message(feeds::text_of(buffer));
    if (auto* band = std::get_if<LuldBand>(&parsed)) {
      if (co_await events.send(std::move(*band))) co_return;
    } else if (std::holds_alternative<PingMessage>(parsed)) {
      if (use.stopping) co_return co_await feeds::close_for_reader(ws, use);
      (void)co_await ws.write_text(feeds::pong_message());
    }
  }
}

}  // namespace

asio::awaitable<void> run_feed(std::string url, std::string symbol, Events events, Stop stop,
                               feeds::FeedTiming timing, feeds::FrameTap tap) {
  // The LULD lines are logged under the program's target, where operators look for them.
  const auto log = log::get(log::kGui);
  const std::string logged_url = log::mask_api_key(url);

  for (;;) {
    auto opened = co_await (net::connect_websocket(url, timing.open_limit) || async::stop_requested(stop));
    if (opened.index() == 1) co_return;
    auto& result = std::get<0>(opened);
    if (!result.connection) {
      log->warn("LULD WS connect failed ({}): {}", logged_url, result.error);
      if (!co_await feeds::pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
      continue;
    }

    WsConnection& ws = *result.connection;
    if (const auto ec = co_await ws.write_text(feeds::subscription_message(symbol))) {
      log->warn("LULD WS subscribe send failed: {}", ec.message());
      continue;
    }
    if (co_await events.send(FeedStatus{true})) co_return;
    log->info("LULD WS connected, subscribed to {}", symbol);

    feeds::ConnectionUse use;
    {
      const feeds::TapConnectionScope tapped(tap);
      if (tap.heard) ws.on_control_frame(tap.heard);
      co_await (forward_messages(ws, events, use, tap) || feeds::close_on_stop(ws, stop, use));
    }
    result.connection.reset();

    if (co_await events.send(FeedStatus{false})) co_return;
    if (use.stopping || async::stop_signalled(stop) || events.receiver_gone()) co_return;
    log->info("LULD WS disconnected, reconnecting in 5s...");
    if (!co_await feeds::pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
  }
}

}  // namespace orvalis::luld
