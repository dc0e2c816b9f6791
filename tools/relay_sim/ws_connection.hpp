// One accepted WebSocket connection, plain or over TLS, behind one interface so the
// session, the feeds and the script player do not care which. Every operation reports its
// failure as an error code; nothing throws.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace relay_sim {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// What one write of the transport took. (Read by member: a co_awaited pair taken apart
// with structured bindings in the flood's loop came out with a wrong byte count under
// GCC 12.)
struct PartialWrite {
  error_code ec;
  std::size_t bytes = 0;
};

struct ReadResult {
  error_code ec;
  bool text = true;
  std::string data;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  virtual net::awaitable<error_code> send_text(std::string_view text) = 0;
  virtual net::awaitable<error_code> send_binary(std::string_view data) = 0;
  virtual net::awaitable<error_code> send_ping(std::string_view payload) = 0;
  // Close frame with `code` and `reason`; code 0 sends a close frame without a status code.
  // Completes once the peer answered (or the close timed out).
  virtual net::awaitable<error_code> send_close(std::uint16_t code, std::string_view reason) = 0;
  // Bytes that already are WebSocket frames, written straight to the transport: as much as
  // one write of it takes (at least one byte unless it fails), which it returns. Only while
  // no read is pending: the WebSocket layer answers control frames during reads, and its
  // answers must not land in the middle of these bytes.
  virtual net::awaitable<PartialWrite> send_prepared_some(
      std::vector<net::const_buffer> frames) = 0;

  // The next complete message. Ping frames are answered by the WebSocket layer.
  virtual net::awaitable<ReadResult> read() = 0;
  // Status code of the close frame the peer sent (0 when it carried none) and its reason.
  virtual websocket::close_reason peer_close_reason() const = 0;
  // Called for every ping, pong and close frame seen while a read is pending.
  virtual void on_control_frame(std::function<void(websocket::frame_type, std::string_view)> f) = 0;

  // Ends the TCP connection at once, without a close frame: FIN, or RST when `reset`.
  virtual void drop(bool reset) = 0;
  // Aborts every pending operation.
  virtual void cancel() = 0;
};

// The implementation for a WebSocket stream over `NextLayer` (a tcp_stream or an
// ssl_stream over one, in the layer that bounds the end of the transport:
// orvalis::net::TeardownWithin). The handshake is done before this object is made.
template <class NextLayer>
class BeastConnection final : public WsConnection {
 public:
  explicit BeastConnection(websocket::stream<NextLayer> ws) : ws_(std::move(ws)) {}

  net::awaitable<error_code> send_text(std::string_view text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(net::buffer(text), net::as_tuple(net::use_awaitable));
    co_return ec;
  }

  net::awaitable<error_code> send_binary(std::string_view data) override {
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(net::buffer(data), net::as_tuple(net::use_awaitable));
    ws_.text(true);
    co_return ec;
  }

  net::awaitable<error_code> send_ping(std::string_view payload) override {
    payload = payload.substr(0, kMaxControlPayload);
    const websocket::ping_data data(payload.data(), payload.size());
    auto [ec] = co_await ws_.async_ping(data, net::as_tuple(net::use_awaitable));
    co_return ec;
  }

  net::awaitable<error_code> send_close(std::uint16_t code, std::string_view reason) override {
    websocket::close_reason why;
    why.code = code;
    if (code != 0) {
      reason = reason.substr(0, kMaxControlPayload - 2);
      why.reason.assign(reason.data(), reason.size());
    }
    auto [ec] = co_await ws_.async_close(why, net::as_tuple(net::use_awaitable));
    co_return ec;
  }

  net::awaitable<PartialWrite> send_prepared_some(
      std::vector<net::const_buffer> frames) override {
    auto [ec, n] =
        co_await ws_.next_layer().async_write_some(frames, net::as_tuple(net::use_awaitable));
    co_return PartialWrite{ec, n};
  }

  net::awaitable<ReadResult> read() override {
    boost::beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, net::as_tuple(net::use_awaitable));
    ReadResult result;
    result.ec = ec;
    result.text = ws_.got_text();
    if (!ec) result.data = boost::beast::buffers_to_string(buffer.data());
    co_return result;
  }

  websocket::close_reason peer_close_reason() const override { return ws_.reason(); }

  void on_control_frame(std::function<void(websocket::frame_type, std::string_view)> f) override {
    ws_.control_callback(std::move(f));
  }

  void drop(bool reset) override {
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    error_code ignored;
    if (reset) socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  void cancel() override {
    error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().cancel(ignored);
  }

 private:
  static constexpr std::size_t kMaxControlPayload = 125;

  websocket::stream<NextLayer> ws_;
};

}  // namespace relay_sim
