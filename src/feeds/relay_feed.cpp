#include "feeds/relay_feed.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "feeds/relay_protocol.hpp"
#include "transport/ws_connection.hpp"
#include "util/log.hpp"

namespace orvalis::ws_client {

namespace asio = boost::asio;
using feeds::sleep_for;

asio::awaitable<void> subscribe(std::string url, std::string symbol,
                                async::Sender<book::DepthUpdate> depth_tx,
                                async::Sender<ibkr::TradeUpdate> trade_tx,
                                async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                async::Sender<ibkr::ContractInfo> info_tx,
                                feeds::FeedTiming timing, feeds::FrameTap tap) {
  const auto log = log::get(log::kWsClient);
  const std::string logged_url = log::mask_api_key(url);
  boost::beast::flat_buffer buffer;
  const auto flush_all = [&] {
    depth_tx.flush();
    trade_tx.flush();
    volume_tx.flush();
    info_tx.flush();
  };

  for (;;) {
    // With nobody left to take depth records the book is gone; connecting again would only
    // hold a relay connection open for nothing.
    if (depth_tx.receiver_gone()) {
      log->debug("Depth receiver dropped");
      co_return;
    }

    {
      auto opened = co_await net::connect_websocket(url, timing.open_limit);
      if (!opened.connection) {
        log->warn("L2 WS connect failed ({}): {}", logged_url, opened.error);
      } else {
        auto& ws = *opened.connection;
        if (auto ec = co_await ws.write_text(feeds::subscription_message(symbol))) {
          log->warn("L2 WS subscribe send failed: {}", ec.message());
          co_await sleep_for(timing.reconnect_pause);
          continue;
        }
        log->info("L2 WS connected, subscribed to {}", symbol);
        const feeds::TapConnectionScope tapped(tap);
        if (tap.heard) ws.on_control_frame(tap.heard);

        for (;;) {
          buffer.clear();
          // A burst of messages already here is read and queued without waiting; the
          // consumers are woken once for all of it, before the loop waits for more.
          auto frame = ws.read_now(buffer);
          if (!frame) {
            flush_all();
            frame = co_await ws.read(buffer);
          }
          if (frame->error) {
            if (!feeds::is_end_of_stream(frame->error)) log->error("L2 WS error: {}", frame->error.message());
            break;
          }
          if (tap.heard) tap.heard();
          if (!frame->text) continue;
          if (tap.text) tap.text(feeds::text_of(buffer));

          auto message = read_server_message(feeds::text_of(buffer));
          if (auto* depth = std::get_if<book::DepthUpdate>(&message)) {
            if (co_await depth_tx.send_batched(std::move(*depth))) {
              log->debug("Depth receiver dropped");
              co_return;
            }
          } else if (auto* trade = std::get_if<ibkr::TradeUpdate>(&message)) {
            if (co_await trade_tx.send_batched(std::move(*trade))) {
              log->debug("Trade receiver dropped");
              co_return;
            }
          } else if (auto* volume = std::get_if<ibkr::RtVolumeUpdate>(&message)) {
            if (co_await volume_tx.send_batched(std::move(*volume))) {
              log->debug("RtVolume receiver dropped");
              co_return;
            }
          } else if (auto* info = std::get_if<ibkr::ContractInfoTriple>(&message)) {
            // Company details are a nicety: without their consumer the stream goes on.
            (void)co_await info_tx.send_batched(ibkr::ContractInfo(std::move(*info)));
          } else if (auto* snapshot = std::get_if<SnapshotReplay>(&message)) {
            // Without a depth consumer the rest of the snapshot has nowhere to go; the next
            // depth message ends the routine.
            for (auto& level : snapshot->levels) {
              if (co_await depth_tx.send_batched(std::move(level))) break;
            }
          } else if (std::holds_alternative<PingMessage>(message)) {
            flush_all();
            (void)co_await ws.write_text(feeds::pong_message());
          } else if (auto* status = std::get_if<StatusMessage>(&message)) {
            log->debug("L2 WS status message: {}", status->text);
          } else if (auto* unknown = std::get_if<UnknownMessage>(&message)) {
            log->debug("L2 WS unknown message type: {}", unknown->text);
          }
        }
      }
    }  // the connection is dropped here, without a Close frame of our own
    flush_all();  // what the last burst queued is not held back by the pause

    log->info("L2 WS disconnected, reconnecting in 5s...");
    co_await sleep_for(timing.reconnect_pause);
  }
}

}  // namespace orvalis::ws_client
