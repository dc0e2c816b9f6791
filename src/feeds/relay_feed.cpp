#include "feeds/relay_feed.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "feeds/relay_protocol.hpp"
#include "transport/ws_connection.hpp"
#include "util/log.hpp"

namespace orvalis::ws_client {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using net::WsConnection;

namespace {

struct Outlets {
  async::Sender<DepthRecord> depth;
  async::Sender<TradeRecord> trade;
  async::Sender<ibkr::RtVolumeUpdate> volume;
  async::Sender<ibkr::ContractInfo> info;

  void flush_all() {
    depth.flush();
    trade.flush();
    volume.flush();
    info.flush();
  }
};

// How one connection's reading ended.
enum class ReadEnd {
  Lost,           // the server or the network ended it: connect again
  ConsumerGone,   // nobody takes depth, trade or volume records any more
  Stopping,       // closed with our own Close frame
};

// Reads the relay's messages into the channels until the connection ends, a consumer is
// gone or the subscription is stopped. Runs beside close_on_stop: it looks at the stop before
// every operation it starts on the connection, and closes the connection itself when the
// stop came while it was busy handing a message on.
asio::awaitable<ReadEnd> forward_messages(WsConnection& ws, Outlets& out, async::StopReceiver& stop,
                                          feeds::ConnectionUse& use, const feeds::FrameTap& tap) {
  const auto log = log::get(log::kWsClient);
  const auto stopped = [&]() -> asio::awaitable<ReadEnd> {
    co_await feeds::close_for_reader(ws, use);
    co_return ReadEnd::Stopping;
  };
  // A consumer gone because the whole subscription is being stopped is the stop.
  const auto consumer_gone = [&](const char* which) -> asio::awaitable<ReadEnd> {
    if (async::stop_signalled(stop)) co_return co_await stopped();
    log->debug("{} receiver dropped", which);
    co_return ReadEnd::ConsumerGone;
  };
  // Whatever the records of this connection meet downstream starts here.
  if (co_await out.depth.send_batched(NewConnection{})) co_return co_await consumer_gone("Depth");
  if (co_await out.trade.send_batched(NewConnection{})) co_return co_await consumer_gone("Trade");
  boost::beast::flat_buffer buffer;
  for (;;) {
    if (use.stopping) co_return co_await stopped();
    buffer.clear();
    // A burst of messages already here is read and queued without waiting; the consumers
    // are woken once for all of it, before the loop waits for more.
    auto frame = ws.read_now(buffer);
    if (!frame) {
      out.flush_all();
      frame = co_await feeds::read_for_closer(ws, buffer, use);
    }
    if (use.stopping) co_return co_await stopped();  // what came after our Close frame
    if (frame->error) {
      if (!feeds::is_end_of_stream(frame->error)) log->error("L2 WS error: {}", frame->error.message());
      co_return ReadEnd::Lost;
    }
    if (tap.heard) tap.heard();
    if (!frame->text) continue;
    if (tap.text) tap.text(feeds::text_of(buffer));

    auto message = read_server_message(feeds::text_of(buffer));
    if (auto* depth = std::get_if<book::DepthUpdate>(&message)) {
      if (co_await out.depth.send_batched(std::move(*depth))) co_return co_await consumer_gone("Depth");
    } else if (auto* trade = std::get_if<ibkr::TradeUpdate>(&message)) {
      if (co_await out.trade.send_batched(std::move(*trade))) co_return co_await consumer_gone("Trade");
    } else if (auto* volume = std::get_if<ibkr::RtVolumeUpdate>(&message)) {
      if (co_await out.volume.send_batched(std::move(*volume))) co_return co_await consumer_gone("RtVolume");
    } else if (auto* info = std::get_if<ibkr::ContractInfoTriple>(&message)) {
      // Company details are a nicety: without their consumer the stream goes on.
      (void)co_await out.info.send_batched(ibkr::ContractInfo(std::move(*info)));
    } else if (auto* snapshot = std::get_if<SnapshotReplay>(&message)) {
      // Without a depth consumer the rest of the snapshot has nowhere to go; the next
      // depth message ends the routine.
      for (auto& level : snapshot->levels) {
        if (co_await out.depth.send_batched(std::move(level))) break;
      }
    } else if (std::holds_alternative<PingMessage>(message)) {
      out.flush_all();
      if (use.stopping) co_return co_await stopped();
      (void)co_await ws.write_text(feeds::pong_message());
    } else if (auto* status = std::get_if<StatusMessage>(&message)) {
      log->debug("L2 WS status message: {}", status->text);
    } else if (auto* unknown = std::get_if<UnknownMessage>(&message)) {
      log->debug("L2 WS unknown message type: {}", unknown->text);
    }
  }
}

}  // namespace

asio::awaitable<void> subscribe(std::string url, std::string symbol, async::Sender<DepthRecord> depth_tx,
                                async::Sender<TradeRecord> trade_tx,
                                async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                async::Sender<ibkr::ContractInfo> info_tx, async::StopReceiver stop,
                                feeds::FeedTiming timing, feeds::FrameTap tap) {
  const auto log = log::get(log::kWsClient);
  const std::string logged_url = log::mask_api_key(url);
  Outlets out{std::move(depth_tx), std::move(trade_tx), std::move(volume_tx), std::move(info_tx)};

  for (;;) {
    // With nobody left to take depth records the book is gone; connecting again would only
    // hold a relay connection open for nothing.
    if (out.depth.receiver_gone()) {
      log->debug("Depth receiver dropped");
      co_return;
    }

    auto opened = co_await (net::connect_websocket(url, timing.open_limit) || async::stop_requested(stop));
    if (opened.index() == 1) co_return;
    auto& result = std::get<0>(opened);
    if (!result.connection) {
      log->warn("L2 WS connect failed ({}): {}", logged_url, result.error);
    } else {
      WsConnection& ws = *result.connection;
      if (auto ec = co_await ws.write_text(feeds::subscription_message(symbol))) {
        log->warn("L2 WS subscribe send failed: {}", ec.message());
        if (tap.lost) tap.lost();
        if (!co_await feeds::pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
        continue;
      }
      log->info("L2 WS connected, subscribed to {}", symbol);

      feeds::ConnectionUse use;
      std::variant<ReadEnd, std::monostate> ended;
      {
        const feeds::TapConnectionScope tapped(tap);
        if (tap.heard) ws.on_control_frame(tap.heard);
        ended = co_await (forward_messages(ws, out, stop, use, tap) || feeds::close_on_stop(ws, stop, use));
      }
      // Stopped: the connection was closed with our Close frame. A consumer gone: it is
      // dropped as it is.
      if (use.stopping || ended.index() == 1 || std::get<0>(ended) != ReadEnd::Lost) co_return;
    }
    out.flush_all();  // what the last burst queued is not held back by the pause
    if (tap.lost) tap.lost();

    log->info("L2 WS disconnected, reconnecting in 5s...");
    if (!co_await feeds::pause_unless_stopped(stop, timing.reconnect_pause)) co_return;
  }
}

}  // namespace orvalis::ws_client
