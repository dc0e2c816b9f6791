#include "ws_client.hpp"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "log.hpp"
#include "relay_protocol.hpp"
#include "ws_connect.hpp"

// GCC 12 takes the frame of this coroutine, allocated and freed by Asio's own operators,
// for a mismatched new/delete pair (a false positive of its coroutine lowering).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvalis::ws_client {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> wait_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

// The server ended the connection in order: with a Close frame, or by ending the stream.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == boost::beast::websocket::error::closed || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated;
}

std::string_view text_of(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

asio::awaitable<void> subscribe(std::string url, std::string symbol,
                                async::Sender<book::DepthUpdate> depth_tx,
                                async::Sender<ibkr::TradeUpdate> trade_tx,
                                async::Sender<ibkr::RtVolumeUpdate> volume_tx,
                                async::Sender<ibkr::ContractInfo> info_tx,
                                std::chrono::milliseconds pause) {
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
      auto opened = co_await net::connect_websocket(url);
      if (!opened.connection) {
        log->warn("L2 WS connect failed ({}): {}", logged_url, opened.error);
      } else {
        auto& ws = *opened.connection;
        if (auto ec = co_await ws.write_text(subscription_message(symbol))) {
          log->warn("L2 WS subscribe send failed: {}", ec.message());
          co_await wait_for(pause);
          continue;
        }
        log->info("L2 WS connected, subscribed to {}", symbol);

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
            if (!is_end_of_stream(frame->error)) log->error("L2 WS error: {}", frame->error.message());
            break;
          }
          if (!frame->text) continue;

          auto message = read_server_message(text_of(buffer));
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
            (void)co_await ws.write_text(pong_message());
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
    co_await wait_for(pause);
  }
}

}  // namespace orvalis::ws_client
