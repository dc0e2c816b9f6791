// What the relay feed and the LULD feed share: the timing of their reconnect loops, the
// two messages every subscription speaks, the URL with the API key, and the reading of a
// connection's end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/stop_signal.hpp"
#include "transport/ws_connection.hpp"

namespace orvalis::feeds {

// How a feed's loop paces itself. Only tests shorten these.
struct FeedTiming {
  std::chrono::milliseconds reconnect_pause{5000};           // after a failed or lost connection
  std::chrono::milliseconds open_limit = net::kOpenLimit;  // connect + TLS + WebSocket handshake
};

// What a feed tells an observer about its connection, as it reads, on the feed's own task:
// for recording a session and for watching the relay's silence. Each hook is optional and
// must return quickly (no waiting, no I/O): it runs between two reads.
struct FrameTap {
  std::function<void()> opened;                       // subscribed on a new connection
  std::function<void(std::string_view text)> text;    // every text message, as received
  std::function<void()> heard;                        // every frame, control frames too
  std::function<void()> closed;                       // the connection opened before is gone
  // The relay feed lost its link by no doing of ours: an open connection failed or the
  // server ended it, or an attempt to open one failed. The feed pauses, then tries again.
  std::function<void()> lost;
};

// Calls `tap.closed` when it goes out of scope after `opened`, however the connection ends
// (also when the feed's task is cancelled or ends because nobody takes its records).
class TapConnectionScope {
 public:
  explicit TapConnectionScope(const FrameTap& tap) : tap_(tap) {
    if (tap_.opened) tap_.opened();
  }
  ~TapConnectionScope() {
    if (tap_.closed) tap_.closed();
  }
  TapConnectionScope(const TapConnectionScope&) = delete;
  TapConnectionScope& operator=(const TapConnectionScope&) = delete;

 private:
  const FrameTap& tap_;
};

// {"action":"subscribe","symbol":<symbol>}, sent right after each connection opens.
std::string subscription_message(std::string_view symbol);

// {"action":"pong"}, the answer to a server's "Ping" message.
std::string pong_message();

// `url` with "?api_key=KEY" appended, or "&api_key=KEY" when it already holds a "?". The
// key is percent-encoded except for letters, digits and "-._~" (so a key of those goes in
// as it is), also when empty; without a key the URL is unchanged.
std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key);

// The server ended the connection in order: with a Close frame, or by ending the stream.
bool is_end_of_stream(const boost::system::error_code& ec);

// The text of the message just read into `buffer`.
std::string_view text_of(const boost::beast::flat_buffer& buffer);

// Waits `pause` unless the stop signal reads true (or loses its sender) first; true when
// the pause ran out.
boost::asio::awaitable<bool> pause_unless_stopped(async::StopReceiver& stop, std::chrono::milliseconds pause);

// A feed's connection while its reading task runs beside close_on_stop. Both run on the
// feed's strand, so these flags need no lock.
struct ConnectionUse {
  bool stopping = false;  // the stop signal came: the reader starts nothing more
  bool reading = false;   // the reader waits in a read
  bool closing = false;   // one of the two has started the close
};

// Waits for the stop signal, then sees that the connection is closed with a bare Close
// frame, once. A read pending takes the server's answer, as the closing handshake requires,
// so the close starts here at once when the reader waits in one; otherwise the reader is
// busy elsewhere (handing a message on) and closes the connection itself at its next step
// (close_for_reader), while this waits to be cancelled.
boost::asio::awaitable<void> close_on_stop(net::WsConnection& ws, async::StopReceiver& stop, ConnectionUse& use);

// The reader's side: a read marked as pending for close_on_stop, and the reader's way out
// once it finds `use.stopping` set (or must stop on its own): it closes the connection
// itself, unless close_on_stop already does, in which case it waits for that close to end
// (which cancels the reader).
boost::asio::awaitable<net::WsConnection::Message> read_for_closer(net::WsConnection& ws,
                                                                   boost::beast::flat_buffer& buffer,
                                                                   ConnectionUse& use);
boost::asio::awaitable<void> close_for_reader(net::WsConnection& ws, ConnectionUse& use);

}  // namespace orvalis::feeds
