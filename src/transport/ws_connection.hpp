// Client WebSocket connections to the relay and LULD servers: "ws" over TCP, "wss" over TLS
// with the server certificate checked against the system's certificate authorities (or
// SSL_CERT_FILE / SSL_CERT_DIR when set) and against the host name of the URL.
//
// A server that accepts and never answers cannot hold a caller: opening a connection (TCP
// connect, TLS handshake, WebSocket handshake) has one deadline. A link that dies silently
// later is found by TCP keepalive (probes after 10 s of silence, every 5 s, 3 of them), not
// by a read timeout: a quiet symbol, or a reader held back by a full channel, is no fault.
//
// Every operation reports failures as values; none throws, except that an operation cut
// short because the calling task was cancelled throws operation_aborted, so a cancelled
// task ends instead of treating its own cancellation as a network failure. A cancellation
// closes the socket first: whatever step of the closing handshake the connection is in, the
// operation ends at once.
//
// No end of a connection waits on the peer without limit: after the Close frames (ours or
// the server's, or the one sent when a frame must be refused), the transport's end has its
// own deadline (kTeardownLimit), after which the socket is closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/bounded_teardown.hpp"

namespace orvalis::net {

// How long opening a connection may take, from the TCP connect to the end of the WebSocket
// handshake.
inline constexpr std::chrono::milliseconds kOpenLimit{10000};

// TCP keepalive of every connection: first probe after this much silence, then one every
// interval, and the link is given up after `count` unanswered probes.
struct Keepalive {
  static constexpr std::chrono::seconds kIdle{10};
  static constexpr std::chrono::seconds kInterval{5};
  static constexpr int kCount = 3;
};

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

  // `seen` is called for every control frame (ping, pong, close) that a read takes in on
  // its way: they are signs of life that never reach the caller as messages.
  void on_control_frame(std::function<void()> seen);

  // Sends a Close frame with no status code and no reason, then waits up to
  // kCloseReplyLimit for the server's answer and up to kTeardownLimit for the end of the
  // transport (bounded_teardown.hpp); past them the socket is closed. A read cancelled by
  // the task's cancellation leaves the connection failed and this then fails at once; to
  // close while reading, start it while the read is still pending.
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
// text saying so, and so does a server that has not completed the handshakes within
// `open_limit`.
boost::asio::awaitable<ConnectResult> connect_websocket(std::string url,
                                                        std::chrono::milliseconds open_limit = kOpenLimit);

}  // namespace orvalis::net
