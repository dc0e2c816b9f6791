// The server's bytes as a client WebSocket stream reads them over FrameBufferedStream, the
// way WsConnection does: each message taken at once when it is here whole
// (read_if_ready), else by the ordinary asynchronous read. The bytes come from a fake
// transport in pieces whose sizes the input chooses.
//
// The buffering layer must change nothing but the speed: the same bytes read by the same
// WebSocket stream straight over the transport give the same messages, in order, and end
// with the same error. Only a failed opening handshake may fail with another error: the
// layer hands the HTTP answer on in two parts, split at the header's end, and Beast's HTTP
// parser names some malformed answers differently when they arrive split ("4\r\n\r\nno"
// whole is a bad version, split a partial message); that it fails is what must agree.
//
// Input: a flags byte (bit 0: the transport answers the opening handshake itself and the
// rest follows it; otherwise the rest is the whole answer, HTTP included), a byte k and
// k % 8 piece sizes of two bytes each (little end first, plus one; used in turn, the last
// repeated; none: everything at once), then the server's bytes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "scripted_socket.hpp"
#include "transport/frame_buffered_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using orvalis::fuzz::check;

struct Server {
  bool answers_handshake = false;
  std::vector<std::size_t> pieces;
  std::string bytes;    // what the server sends after its handshake answer (or all of it)
  std::string written;  // what the client sent
  std::string unread;
  bool started = false;
  std::size_t piece = 0;

  void before_read() {
    if (!started) start();
  }

  void start() {
    started = true;
    if (!answers_handshake) {
      unread = bytes;
      return;
    }
    const std::string field = "Sec-WebSocket-Key: ";
    const auto at = written.find(field);
    const auto start = at == std::string::npos ? written.size() : at + field.size();
    const auto key = written.substr(start, written.find("\r\n", start) - start);
    beast::websocket::detail::sec_ws_accept_type accept;
    beast::websocket::detail::make_sec_ws_accept(accept, key);
    unread = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
             "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n" + bytes;
  }

  std::size_t next_piece() {
    if (pieces.empty()) return unread.size();
    return pieces[std::min(piece++, pieces.size() - 1)];
  }
};

using FakeSocket = orvalis::testing::ScriptedSocket<Server>;

struct Reading {
  bool handshake_failed = false;
  std::vector<std::pair<bool, std::string>> messages;  // (text, payload)
  error_code end;
  bool done = false;

  bool same_as(const Reading& other) const {
    if (handshake_failed || other.handshake_failed) return handshake_failed == other.handshake_failed;
    return messages == other.messages && end == other.end;
  }
};

constexpr auto use_result = asio::as_tuple(asio::use_awaitable);

// Through the buffering layer, as WsConnection reads.
asio::awaitable<void> read_buffered(Server& server, Reading& out) {
  beast::websocket::stream<orvalis::net::FrameBufferedStream<FakeSocket>> ws(co_await asio::this_coro::executor,
                                                                             server);
  auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/", use_result);
  if (handshake_ec) {
    out.handshake_failed = true;
    out.end = handshake_ec;
    co_return;
  }
  ws.next_layer().start_framing();
  for (;;) {
    beast::flat_buffer buffer;
    error_code ec;
    if (!orvalis::net::read_if_ready(ws, buffer, ec)) {
      std::tie(ec, std::ignore) = co_await ws.async_read(buffer, use_result);
    } else {
      check(!ec, "a message found ready is read without an error");
    }
    if (ec) {
      out.end = ec;
      co_return;
    }
    out.messages.emplace_back(ws.got_text(), beast::buffers_to_string(buffer.data()));
  }
}

// Straight over the transport: the reference.
asio::awaitable<void> read_direct(Server& server, Reading& out) {
  beast::websocket::stream<FakeSocket> ws(co_await asio::this_coro::executor, server);
  auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/", use_result);
  if (handshake_ec) {
    out.handshake_failed = true;
    out.end = handshake_ec;
    co_return;
  }
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_result);
    (void)n;
    if (ec) {
      out.end = ec;
      co_return;
    }
    out.messages.emplace_back(ws.got_text(), beast::buffers_to_string(buffer.data()));
  }
}

template <class Read>
Reading run(Server server, Read read) {
  asio::io_context io;
  Reading out;
  asio::co_spawn(io, read(server, out), [&out](std::exception_ptr e) {
    check(!e, "reading throws nothing");
    out.done = true;
  });
  io.run();
  check(out.done, "reading ends once the bytes run out");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Server server;
  server.answers_handshake = (data[0] & 1) != 0;
  const std::size_t count = data[1] % 8;
  std::size_t at = 2;
  for (std::size_t i = 0; i < count && at + 2 <= size; ++i, at += 2) {
    server.pieces.push_back(1 + (std::size_t{data[at]} | (std::size_t{data[at + 1]} << 8)));
  }
  server.bytes.assign(reinterpret_cast<const char*>(data) + at, size - at);

  const Reading buffered = run(server, read_buffered);
  const Reading direct = run(server, read_direct);
  check(buffered.same_as(direct), "the buffering layer reads what the stream alone reads");
  return 0;
}
