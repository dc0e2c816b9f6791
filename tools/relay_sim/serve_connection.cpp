#include "serve_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>

#include "event_log.hpp"
#include "handshake_check.hpp"
#include "session.hpp"
#include "transport/bounded_teardown.hpp"
#include "ws_connection.hpp"

namespace relay_sim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// Started afresh for the TLS handshake and for reading the request, so a TLS client may take up to
// 30 s over each.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxClientMessage = 64 * 1024;
constexpr const char* kServerName = "orvalis-relay-sim";

template <class Stream>
net::awaitable<void> refuse(Stream& stream, unsigned version, http::status status,
                            std::string_view body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, "text/plain");
  response.keep_alive(false);
  response.body() = std::string(body) + "\n";
  // Sets Content-Length from the body, so it has to come after the body is filled in.
  response.prepare_payload();
  // The write's result is dropped: the caller ends the connection whether or not the client got
  // the answer.
  co_await http::async_write(stream, response, net::as_tuple(net::use_awaitable));
}

template <class Stream>
net::awaitable<void> upgrade_and_run(Stream stream, std::uint64_t id, ServerContext& context) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
  if (auto [ec, n] = co_await http::async_read(stream, buffer, request,
                                               net::as_tuple(net::use_awaitable));
      ec) {
    log_event("connection {} handshake failed: {}", id, ec.message());
    co_return;
  }

  const auto decision = check_handshake(request, context.config.options.api_key);
  if (!decision.endpoint) {
    log_event("connection {} refused: {}", id, decision.refusal);
    co_await refuse(stream, request.version(), decision.status, decision.refusal);
    co_return;
  }

  beast::get_lowest_layer(stream).expires_never();
  // A client that sends its Close frame (or one we must refuse) and then keeps the TCP
  // connection open must not hold this connection for ever: the end of the transport has
  // a deadline.
  websocket::stream<orvalis::net::TeardownWithin<Stream>> ws(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeTimeout;  // also bounds a close handshake
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;  // pings are the feeds' business
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
  ws.read_message_max(kMaxClientMessage);
  if (auto [ec] = co_await ws.async_accept(request, net::as_tuple(net::use_awaitable)); ec) {
    log_event("connection {} handshake failed: {}", id, ec.message());
    co_return;
  }
  log_event("connection {} opened {}", id, printable(decision.path));

  BeastConnection<orvalis::net::TeardownWithin<Stream>> connection(std::move(ws));
  Session session(context.config, context.counters, connection, id, *decision.endpoint,
                  co_await net::this_coro::executor);
  co_await session.run();
}

net::awaitable<void> serve(tcp::socket socket, std::uint64_t id, ServerContext& context) {
  if (context.tls == nullptr) {
    co_await upgrade_and_run(beast::tcp_stream(std::move(socket)), id, context);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *context.tls);
  beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server,
                                                  net::as_tuple(net::use_awaitable));
      ec) {
    log_event("connection {} tls handshake failed: {}", id, ec.message());
    co_return;
  }
  co_await upgrade_and_run(std::move(stream), id, context);
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket socket, ServerContext& context) {
  // Counted before any handshake, so refused and failed connections use up an id too.
  const auto id = ++context.counters.connections;
  try {
    co_await serve(std::move(socket), id, context);
  } catch (const std::exception& e) {
    // Nothing a client sends may take the server down; note it and drop this connection.
    log_event("connection {} failed: {}", id, e.what());
  }
  // Reached after a refusal, a normal end and a caught exception alike.
  log_event("connection {} closed", id);
}

}  // namespace relay_sim
