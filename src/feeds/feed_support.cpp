/*
 * Stateless helpers for a feed's connection loop: they build the outgoing texts and the keyed URL,
 * sort read errors, and expose received bytes without copying.
 */
#include "feeds/feed_support.hpp"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "util/json_writer.hpp"

namespace orvalis::feeds {

namespace asio = boost::asio;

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
  out += url.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
  out += *api_key;
  return out;
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  // stream_truncated means the TLS peer dropped the connection without close_notify;
  // forward_messages returns on it without logging an error.
  return ec == boost::beast::websocket::error::closed || ec == asio::error::eof ||
         ec == asio::ssl::error::stream_truncated;
}

std::string_view text_of(const boost::beast::flat_buffer& buffer) {
  // A flat_buffer is contiguous, so one pointer and length cover the message; the view is valid
  // only until the buffer is cleared or read into again.
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  // With use_awaitable, a cancelled wait throws here instead of returning early.
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orvalis::feeds
