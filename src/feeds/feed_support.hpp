// What the relay feed and the LULD feed share: the timing of their reconnect loops, the
// two messages every subscription speaks, the URL with the API key, and the reading of a
// connection's end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "transport/ws_connection.hpp"

namespace orvalis::feeds {

// How a feed's loop paces itself. Only tests shorten these.
struct FeedTiming {
  std::chrono::milliseconds reconnect_pause{5000};           // after a failed or lost connection
  std::chrono::milliseconds open_limit = net::kOpenLimit;  // connect + TLS + WebSocket handshake
};

// {"action":"subscribe","symbol":<symbol>}, sent right after each connection opens.
std::string subscription_message(std::string_view symbol);

// {"action":"pong"}, the answer to a server's "Ping" message.
std::string pong_message();

// `url` with "?api_key=KEY" appended, or "&api_key=KEY" when it already holds a "?". The
// key goes in verbatim (no percent-encoding), also when empty; without a key the URL is
// unchanged.
std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key);

// The server ended the connection in order: with a Close frame, or by ending the stream.
bool is_end_of_stream(const boost::system::error_code& ec);

// The text of the message just read into `buffer`.
std::string_view text_of(const boost::beast::flat_buffer& buffer);

// Waits `pause` on the calling coroutine's executor.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds pause);

}  // namespace orvalis::feeds
