// Client WebSocket connections to the relay and LULD servers: "ws" over TCP, "wss" over TLS
// with the server certificate checked against the system's certificate authorities (or
// SSL_CERT_FILE / SSL_CERT_DIR when set) and against the host name of the URL.
//
// Every operation reports failures as values; none throws, except that an operation cut
// short because the calling task was cancelled throws operation_aborted, so a cancelled
// task ends instead of treating its own cancellation as a network failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::net {

// One open client WebSocket connection. Use it from one task at a time; as Beast allows,
// a close() may be started while a read() is pending, but no other two operations overlap.
class WsConnection {
 public:
  // How long close() waits for the server to answer the Close frame.
  static constexpr std::chrono::seconds kCloseReplyLimit{2};

  struct Message {
    boost::system::error_code error;  // websocket::error::closed after a Close frame
    bool text = false;                // false for a binary message
  };

  // The plain or TLS stream behind a connection.
  class Stream;

  explicit WsConnection(std::unique_ptr<Stream> stream);
  WsConnection(WsConnection&&) noexcept;
  WsConnection& operator=(WsConnection&&) noexcept;
  ~WsConnection();  // drops the connection without a Close frame

  // Reads the next data message, appending its payload to `buffer`. Control frames are
  // handled on the way: a ping is answered with a pong carrying the same payload, a pong is
  // ignored, and a Close frame is answered as the closing handshake requires and reported
  // as websocket::error::closed.
  boost::asio::awaitable<Message> read(boost::beast::flat_buffer& buffer);

  // The same without waiting: reads the next message at once when it is already here, whole,
  // as a single data frame; empty (nothing read) when reading it would mean waiting, or when
  // a control frame or anything unusual comes first. Then read() is the way on.
  std::optional<Message> read_now(boost::beast::flat_buffer& buffer);

  // Sends one text message.
  boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text);

  // Sends a Close frame with no status code and no reason, then waits up to
  // kCloseReplyLimit for the server's answer. A read cancelled by the task's cancellation
  // leaves the connection failed and this then fails at once; to close while reading,
  // start it while the read is still pending.
  boost::asio::awaitable<boost::system::error_code> close();

 private:
  std::unique_ptr<Stream> stream_;
};

struct ConnectResult {
  std::optional<WsConnection> connection;
  std::string error;  // why no connection was opened
};

// Opens a connection to `url` ("ws://host[:port]/path?query" or "wss://..."; ports 80 and
// 443 by default) with the standard opening handshake: no extra headers, no subprotocol.
// A URL that is empty, malformed, of another scheme or without a host fails with an error
// text saying so.
boost::asio::awaitable<ConnectResult> connect_websocket(std::string_view url);

}  // namespace orvalis::net
