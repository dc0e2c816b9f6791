// The transport under a client WebSocket stream, read in large chunks and handed to the
// WebSocket layer at most one frame at a time.
//
// Why: an asynchronous WebSocket read costs a trip through the executor for every message,
// even when the message is already in memory, and that trip (with the event loop's poll it
// brings) is most of the cost of a small message. Because this layer hands the WebSocket
// layer whole frames only up to each frame's end, it knows when the next message is already
// here as one complete, valid data frame; the stream above can then read it synchronously,
// without waiting and without the trip. Everything else (control frames, fragments, frames
// the WebSocket layer would reject, partial frames) takes the ordinary asynchronous path.
//
// Until start_framing() (called once the opening handshake has succeeded) the bytes are
// HTTP: they are handed on unframed, but never past the end of the first response header,
// so no frame that follows the handshake response is taken in with it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "transport/bounded_teardown.hpp"

namespace orvalis::net {

// The size of one server-to-client frame from the bytes at `p` (`n` of them), or 0 when its
// header is not all there yet.
struct FrameHeader {
  bool fin = false;
  unsigned rsv = 0;
  unsigned opcode = 0;
  bool masked = false;
  bool minimal_length = true;  // the length in its shortest form, as the protocol requires
  std::size_t header_size = 0;
  std::uint64_t payload_size = 0;

  // False when fewer than the header's bytes are there.
  static bool parse(const unsigned char* p, std::size_t n, FrameHeader& out) {
    if (n < 2) return false;
    FrameHeader h;
    h.fin = (p[0] & 0x80) != 0;
    h.rsv = (p[0] >> 4) & 0x07;
    h.opcode = p[0] & 0x0F;
    h.masked = (p[1] & 0x80) != 0;
    const unsigned len7 = p[1] & 0x7F;
    std::size_t size = 2;
    if (len7 == 126) {
      if (n < 4) return false;
      h.payload_size = (std::uint64_t{p[2]} << 8) | p[3];
      h.minimal_length = h.payload_size >= 126;
      size = 4;
    } else if (len7 == 127) {
      if (n < 10) return false;
      for (int i = 0; i < 8; ++i) h.payload_size = (h.payload_size << 8) | p[2 + i];
      h.minimal_length = h.payload_size > 0xFFFF && (h.payload_size >> 63) == 0;
      size = 10;
    } else {
      h.payload_size = len7;
    }
    if (h.masked) size += 4;
    if (n < size) return false;
    h.header_size = size;
    out = h;
    return true;
  }

  // Header and payload; saturates for lengths no connection will ever carry.
  std::uint64_t frame_size() const {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return payload_size > max - header_size ? max : header_size + payload_size;
  }
};

template <class Inner>
class FrameBufferedStream {
 public:
  using executor_type = typename Inner::executor_type;
  using next_layer_type = Inner;

  // How much is asked of the transport at a time.
  static constexpr std::size_t kChunk = 64 * 1024;

  template <class... Args>
  explicit FrameBufferedStream(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  Inner& next_layer() { return inner_; }
  const Inner& next_layer() const { return inner_; }
  executor_type get_executor() { return inner_.get_executor(); }

  // From now on the bytes are WebSocket frames.
  void start_framing() { framing_ = true; }

  // True when the next bytes are one whole frame that the WebSocket layer takes as a complete
  // message without touching the transport or failing the connection: a final text or
  // binary frame, unmasked, without extension bits, length in shortest form, within
  // `max_payload`, and for text valid UTF-8.
  bool next_message_ready(std::uint64_t max_payload) {
    if (!framing_ || frame_left_ != 0) return false;
    FrameHeader h;
    if (!FrameHeader::parse(bytes(), in_.size(), h)) return false;
    if (!h.fin || h.rsv != 0 || h.masked || !h.minimal_length) return false;
    if (h.opcode != 1 && h.opcode != 2) return false;
    if (h.payload_size > max_payload || h.frame_size() > in_.size()) return false;
    if (h.opcode == 1) {
      const auto* payload = reinterpret_cast<const char*>(bytes()) + h.header_size;
      if (!boost::beast::websocket::detail::check_utf8(payload, static_cast<std::size_t>(h.payload_size))) return false;
    }
    return true;
  }

  // Synchronous reads take only what is already here: the WebSocket layer calls this only
  // when next_message_ready() said the whole message is, so it never blocks the thread.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    const std::size_t n = hand_out(buffers);
    if (n == 0 && boost::asio::buffer_size(buffers) != 0) ec = boost::asio::error::would_block;
    return n;
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return inner_.write_some(buffers, ec);
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return inner_.write_some(buffers);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, inner_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    FrameBufferedStream& s;
    MutableBuffers buffers;
    enum class Step { Start, Reading, Posted } step = Step::Start;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (step) {
        case Step::Start:
          // What is here already is handed on, but never from inside the initiating call.
          if (boost::asio::buffer_size(buffers) == 0 || s.can_hand_out()) {
            step = Step::Posted;
            boost::asio::post(s.inner_.get_executor(), std::move(self));
            return;
          }
          break;
        case Step::Reading:
          s.in_.commit(n);
          if (s.can_hand_out()) {
            self.complete({}, s.hand_out(buffers));
            return;
          }
          if (ec) {
            self.complete(ec, 0);
            return;
          }
          break;  // a frame header still incomplete: read on
        case Step::Posted:
          self.complete({}, s.hand_out(buffers));
          return;
      }
      step = Step::Reading;
      s.inner_.async_read_some(s.in_.prepare(kChunk), std::move(self));
    }
  };

  const unsigned char* bytes() const { return static_cast<const unsigned char*>(in_.data().data()); }

  bool can_hand_out() { return allowance() > 0; }

  // How many of the buffered bytes may go up now.
  std::size_t allowance() {
    if (in_.size() == 0) return 0;
    if (!framing_) return handshake_allowance();
    if (frame_left_ == 0) {
      FrameHeader h;
      if (!FrameHeader::parse(bytes(), in_.size(), h)) return 0;
      frame_left_ = h.frame_size();
    }
    return frame_left_ < in_.size() ? static_cast<std::size_t>(frame_left_) : in_.size();
  }

  // How much of "\r\n\r\n" has been seen after one more byte, given `matched` before it.
  static std::size_t match_header_end(std::size_t matched, unsigned char c) {
    static constexpr char kEnd[] = "\r\n\r\n";
    return c == kEnd[matched] ? matched + 1 : (c == '\r' ? 1 : 0);
  }

  // Up to the end of the first "\r\n\r\n", then everything.
  std::size_t handshake_allowance() const {
    if (header_ended_) return in_.size();
    std::size_t matched = header_end_matched_;
    for (std::size_t i = 0; i < in_.size(); ++i) {
      matched = match_header_end(matched, bytes()[i]);
      if (matched == 4) return i + 1;
    }
    return in_.size();
  }

  void note_handed(std::size_t n) {
    if (framing_) {
      frame_left_ -= n;
      return;
    }
    for (std::size_t i = 0; i < n && !header_ended_; ++i) {
      header_end_matched_ = match_header_end(header_end_matched_, bytes()[i]);
      header_ended_ = header_end_matched_ == 4;
    }
  }

  template <class MutableBuffers>
  std::size_t hand_out(const MutableBuffers& buffers) {
    const std::size_t n = boost::asio::buffer_copy(buffers, in_.data(), allowance());
    note_handed(n);
    in_.consume(n);
    return n;
  }

  Inner inner_;
  boost::beast::flat_buffer in_;
  bool framing_ = false;
  std::uint64_t frame_left_ = 0;  // bytes of the frame being handed on still to go
  bool header_ended_ = false;
  std::size_t header_end_matched_ = 0;
};

// Reads the next message of `ws` (a WebSocket stream over a FrameBufferedStream) into
// `buffer` at once when it is already here whole; false, with nothing read, otherwise.
template <class WebSocket, class DynamicBuffer>
bool read_if_ready(WebSocket& ws, DynamicBuffer& buffer, boost::system::error_code& ec) {
  if (!ws.next_layer().next_message_ready(ws.read_message_max())) return false;
  ws.read(buffer, ec);
  return true;
}

// Closing the connection is the transport's business, within a deadline (bounded_teardown.hpp).
template <class Inner>
void teardown(boost::beast::role_type role, FrameBufferedStream<Inner>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Inner, class Handler>
void async_teardown(boost::beast::role_type role, FrameBufferedStream<Inner>& stream, Handler&& handler) {
  async_teardown_within(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace orvalis::net
