// The end of a WebSocket connection's transport, with a deadline.
//
// Once the Close frames have crossed (or the WebSocket layer has failed the connection and
// sent its own), the WebSocket layer "tears down" the transport: TLS sends its close_notify
// and waits for the peer's, then TCP waits for the peer to close its side, and Beast's own
// teardown waits for that without limit. A peer that answers with neither and keeps the
// connection open would hold the read that found the Close frame (and with it the feed,
// and whoever waits for the feed to end) for ever. Here the whole teardown has one
// deadline; past it the socket is closed and the teardown counts as done: the connection is
// over either way, and the read reports why it ended (the Close frame, or the frame that
// failed the connection) rather than the deadline.
//
// For streams whose lowest layer is a beast::tcp_stream: the plain stream itself, or a
// beast::ssl_stream over one. The tcp_stream's expiry is the deadline, so it covers every
// read and write of the teardown and closes the socket when it passes.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvalis::net {

// How long the end of the transport may take, from the last Close frame to the closed socket.
inline constexpr std::chrono::seconds kTeardownLimit{2};

namespace detail {

template <class Stream>
constexpr bool is_lowest_layer = std::is_same_v<Stream, std::remove_cvref_t<boost::beast::lowest_layer_type<Stream>>>;

// The lowest layer keeps a deadline for its operations and has a socket: a tcp_stream.
template <class Stream>
constexpr bool has_deadline = requires(Stream& s) {
  boost::beast::get_lowest_layer(s).expires_after(kTeardownLimit);
  boost::beast::get_lowest_layer(s).socket().close();
};

template <class Stream>
struct TeardownOp {
  static constexpr std::size_t kScratch = 2048;

  TeardownOp(Stream& s, boost::beast::role_type r) : stream(s), role(r) {}

  Stream& stream;
  boost::beast::role_type role;
  std::unique_ptr<char[]> scratch = std::make_unique<char[]>(kScratch);  // the op moves; the bytes stay
  boost::system::error_code tls_error;
  enum class Step { Start, TlsShutdown, Draining } step = Step::Start;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
    auto& tcp = boost::beast::get_lowest_layer(stream);
    switch (step) {
      case Step::Start:
        tcp.expires_after(kTeardownLimit);
        if constexpr (!is_lowest_layer<Stream>) {
          step = Step::TlsShutdown;
          stream.async_shutdown(std::move(self));
          return;
        }
        break;
      case Step::TlsShutdown:
        if (ec == boost::beast::error::timeout) return finish(self, {});
        tls_error = ec;
        break;
      case Step::Draining:
        if (!ec) break;  // more of the peer's bytes: read on to its end
        return finish(self, ec);
    }
    if (step != Step::Draining && role == boost::beast::role_type::server) {
      boost::system::error_code ignored;
      tcp.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    }
    step = Step::Draining;
    tcp.async_read_some(boost::asio::buffer(scratch.get(), kScratch), std::move(self));
  }

  // The peer closed its side (eof), or the deadline closed the socket (timeout): done.
  template <class Self>
  void finish(Self& self, boost::system::error_code ec) {
    auto& tcp = boost::beast::get_lowest_layer(stream);
    boost::system::error_code ignored;
    if (role == boost::beast::role_type::client) tcp.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    tcp.socket().close(ignored);
    if (ec == boost::beast::error::timeout || ec == boost::asio::error::eof) ec = {};
    // As Beast's own TLS teardown reports: the TLS shutdown's outcome first.
    if (tls_error) ec = tls_error;
    self.complete(ec);
  }
};

}  // namespace detail

// Beast's teardown of `stream` (a tcp_stream, or an ssl_stream over one) within
// kTeardownLimit. Completes with void(error_code). A stream of another kind (the tests'
// scripted sockets) tears down as it defines.
template <class Stream, class Handler>
void async_teardown_within(boost::beast::role_type role, Stream& stream, Handler&& handler) {
  if constexpr (detail::has_deadline<Stream>) {
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(detail::TeardownOp<Stream>(stream, role),
                                                                         handler, stream);
  } else {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream, std::forward<Handler>(handler));
  }
}

// A stream layer that only passes reads and writes through, so a WebSocket stream over it
// tears its transport down within kTeardownLimit. For streams that need no other layer in
// between (the simulated relay's).
template <class Inner>
class TeardownWithin {
 public:
  using executor_type = typename Inner::executor_type;
  using next_layer_type = Inner;

  template <class... Args>
  explicit TeardownWithin(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner& next_layer() { return inner_; }
  const Inner& next_layer() const { return inner_; }
  executor_type get_executor() { return inner_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Inner inner_;
};

template <class Inner>
void teardown(boost::beast::role_type role, TeardownWithin<Inner>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Inner, class Handler>
void async_teardown(boost::beast::role_type role, TeardownWithin<Inner>& stream, Handler&& handler) {
  async_teardown_within(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace orvalis::net
