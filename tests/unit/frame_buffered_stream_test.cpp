// The frame-buffering transport layer under a real client WebSocket stream, fed by an
// in-memory transport that hands the server's bytes out in scripted pieces: every message
// arrives whole and in order whatever the pieces, messages already here are read without
// waiting, and frames the WebSocket layer would refuse never take the no-wait path.
#include "transport/frame_buffered_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run_async.hpp"
#include "scripted_socket.hpp"

namespace orvalis::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// The server's side of the conversation: the handshake answer, then `frames`, handed out
// in pieces of the sizes in `pieces` (used in turn, the last one repeated).
struct ServerScript {
  std::string frames;
  std::vector<std::size_t> pieces;
  std::string written;  // everything the client sent
  std::string unread;   // server bytes not yet handed out
  bool answered = false;
  std::size_t piece = 0;

  std::size_t next_piece() {
    const std::size_t size = pieces[std::min(piece, pieces.size() - 1)];
    ++piece;
    return size;
  }

  // The 101 answer to the opening handshake the client wrote.
  void answer_handshake() {
    const std::string field = "Sec-WebSocket-Key: ";
    const auto start = written.find(field) + field.size();
    const auto key = written.substr(start, written.find("\r\n", start) - start);
    beast::websocket::detail::sec_ws_accept_type accept;
    beast::websocket::detail::make_sec_ws_accept(accept, key);
    unread = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
             "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n" + frames;
    answered = true;
  }

  void before_read() {
    if (!answered) answer_handshake();
  }
};

using Ws = beast::websocket::stream<net::FrameBufferedStream<ScriptedSocket<ServerScript>>>;

// One server frame. `length_form` 0 picks the shortest length encoding; 126 or 127 force
// the 16- or 64-bit form.
std::string frame(unsigned char first, const std::string& payload, unsigned length_form = 0, bool masked = false) {
  std::string out(1, static_cast<char>(first));
  const unsigned char mask_bit = masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  const unsigned form = length_form ? length_form : (n < 126 ? 0 : n <= 0xFFFF ? 126 : 127);
  if (form == 0) {
    out += static_cast<char>(mask_bit | n);
  } else if (form == 126) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  if (masked) out += std::string(4, '\0');  // an all-zero mask leaves the payload as it is
  return out + payload;
}

constexpr unsigned char kText = 0x81;
constexpr unsigned char kBinary = 0x82;

struct Received {
  std::vector<std::pair<bool, std::string>> messages;  // (text, payload)
  error_code end;                                      // what ended the reading
  int read_at_once = 0;                                // messages read without waiting
  bool failed_while_waiting = false;                   // the failing read went the waiting way
};

// Reads as the relay loop does: at once when the message is here, else by waiting.
asio::awaitable<Received> read_all(std::shared_ptr<ServerScript> script) {
  Ws ws(co_await asio::this_coro::executor, *script);
  co_await ws.async_handshake("127.0.0.1", "/api/ws/l2", asio::use_awaitable);
  ws.next_layer().start_framing();
  Received out;
  for (;;) {
    beast::flat_buffer buffer;
    error_code ec;
    if (net::read_if_ready(ws, buffer, ec)) {
      ++out.read_at_once;
      if (ec) {
        out.end = ec;
        co_return out;
      }
    } else {
      std::tie(ec, std::ignore) = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        out.end = ec;
        out.failed_while_waiting = true;
        co_return out;
      }
    }
    out.messages.emplace_back(ws.got_text(), beast::buffers_to_string(buffer.data()));
  }
}

// The client's frames after its opening handshake, unmasked: (opcode, payload).
std::vector<std::pair<unsigned, std::string>> client_frames(const std::string& written) {
  std::vector<std::pair<unsigned, std::string>> out;
  std::size_t at = written.find("\r\n\r\n") + 4;
  while (at + 6 <= written.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(written.data() + at);
    const unsigned opcode = p[0] & 0x0F;
    const std::size_t length = p[1] & 0x7F;  // the client's frames here are all short
    std::string payload = written.substr(at + 6, length);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ p[2 + i % 4]);
    out.emplace_back(opcode, payload);
    at += 6 + length;
  }
  return out;
}

Received run_script(std::shared_ptr<ServerScript> script) {
  asio::thread_pool pool(1);
  return run_async(pool, read_all(std::move(script)));
}

class EveryPieceSize : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(EveryPieceSize, DeliversEveryMessageWholeAndInOrder) {
  const std::string binary(300, '\x07');
  const std::string mid(126, 'm');
  const std::string big(70000, 'g');
  auto script = std::make_shared<ServerScript>();
  script->pieces = GetParam();
  script->frames = frame(kText, "a") + frame(kText, std::string(200, 'b')) + frame(kBinary, binary) +
                   frame(0x89, "hb") +                         // ping
                   frame(kText, mid, 126) + frame(kText, big, 127) +
                   frame(0x01, "frag-") + frame(0x80, "ment") +  // one message in two frames
                   frame(kText, "last") + frame(0x88, "\x03\xE8");  // Close, code 1000

  const auto got = run_script(script);
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "a"}, {true, std::string(200, 'b')}, {false, binary}, {true, mid}, {true, big}, {true, "frag-ment"},
      {true, "last"}};
  EXPECT_EQ(got.messages, expected);
  EXPECT_EQ(got.end, beast::websocket::error::closed) << got.end.message();
  const auto sent = client_frames(script->written);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<unsigned, std::string>{0xA, "hb"}));  // the pong
  EXPECT_EQ(sent[1].first, 0x8u);                                      // the Close answer
  if (GetParam().front() > 100000) {
    // All of it came at once: the messages after the first read were there without waiting.
    EXPECT_GE(got.read_at_once, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, EveryPieceSize,
                         ::testing::Values(std::vector<std::size_t>{1u << 20}, std::vector<std::size_t>{1},
                                           std::vector<std::size_t>{7}, std::vector<std::size_t>{150, 3, 2},
                                           std::vector<std::size_t>{65536}));

struct RefusedFrame {
  const char* name;
  std::string bytes;
};

class RefusedFrames : public ::testing::TestWithParam<RefusedFrame> {};

// Whole frames the WebSocket layer refuses fail the connection on the waiting path, where
// that layer answers them as the protocol requires; the no-wait path leaves them alone.
TEST_P(RefusedFrames, FailTheConnectionOnTheWaitingPath) {
  auto script = std::make_shared<ServerScript>();
  script->pieces = {1u << 20};
  script->frames = frame(kText, "ok") + GetParam().bytes;
  const auto got = run_script(script);
  EXPECT_EQ(got.messages, (std::vector<std::pair<bool, std::string>>{{true, "ok"}}));
  EXPECT_TRUE(got.end);
  EXPECT_NE(got.end, beast::websocket::error::closed);
  EXPECT_TRUE(got.failed_while_waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedFrames,
    ::testing::Values(RefusedFrame{"InvalidUtf8", frame(kText, "bad \xC3\x28 text")},
                      RefusedFrame{"Masked", frame(kText, "masked", 0, true)},
                      RefusedFrame{"ReservedBit", frame(0xC1, "rsv1")},
                      RefusedFrame{"LongFormForAShortLength", frame(kText, "short", 126)},
                      RefusedFrame{"UnknownOpcode", frame(0x83, "op3")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalis::testing
