/*
 * Builds the text both feeds send and runs the shutdown that their reading loops share. A feed
 * races its reader against close_on_stop with `||`, where the first side to return cancels the
 * other. The two sides therefore agree through ConnectionUse on who closes, and the one that
 * doesn't parks in until_cancelled so as not to cut the close short.
 */
#include "feeds/feed_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "util/json_writer.hpp"

namespace orvalis::feeds {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::string subscription_message(std::string_view symbol) {
  json::Writer w;
  w.begin_object().key("action").value("subscribe").key("symbol").value(symbol).end_object();
  return std::move(w).str();
}

std::string pong_message() {
  json::Writer w;
  w.begin_object().key("action").value("pong").end_object();
  return std::move(w).str();
}

std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key) {
  std::string out(url);
  if (!api_key) return out;
  // A URL ending in "/ws?v=2" with the key "a&b" ends in "/ws?v=2&api_key=a%26b".
  out += url.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
  // Percent-encoded, so that a '#', '&', '+' or blank in the key stays part of its value.
  out += boost::urls::encode(*api_key, boost::urls::unreserved_chars);
  return out;
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == boost::beast::websocket::error::closed || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated;
}

// The view borrows the buffer's memory: it is valid only until the buffer is cleared or read into
// again.
std::string_view text_of(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

asio::awaitable<bool> pause_unless_stopped(async::StopReceiver& stop, std::chrono::milliseconds pause) {
  if (async::stop_signalled(stop)) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  const auto woken = co_await (timer.async_wait(asio::use_awaitable) || async::stop_requested(stop));
  // Index 0 is the timer, the left operand of the `||`; index 1 means the stop came first.
  co_return woken.index() == 0;
}

namespace {

// Ends only by cancellation: the other side of a `||` finishes the work. (A wait to the
// timer's largest time point would overflow and end at once.)
asio::awaitable<void> until_cancelled() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24 * 365 * 10));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> close_on_stop(net::WsConnection& ws, async::StopReceiver& stop, ConnectionUse& use) {
  co_await async::stop_requested(stop);
  // Set before `reading` is looked at, so a reader busy elsewhere finds it at its next check.
  use.stopping = true;
  if (use.reading && !use.closing) {
    use.closing = true;
    (void)co_await ws.close();
    co_return;
  }
  // Returning here would cancel the reader while it hands a message on or closes the connection.
  co_await until_cancelled();
}

asio::awaitable<net::WsConnection::Message> read_for_closer(net::WsConnection& ws, boost::beast::flat_buffer& buffer,
                                                            ConnectionUse& use) {
  use.reading = true;
  auto message = co_await ws.read(buffer);
  use.reading = false;
  co_return message;
}

asio::awaitable<void> close_for_reader(net::WsConnection& ws, ConnectionUse& use) {
  // Also set when the reader saw the stop before close_on_stop woke, so the feed's loop ends
  // instead of reconnecting.
  use.stopping = true;
  if (use.closing) co_await until_cancelled();
  use.closing = true;
  (void)co_await ws.close();
}

}  // namespace orvalis::feeds
