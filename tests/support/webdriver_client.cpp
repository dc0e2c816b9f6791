/*
 * Sends one HTTP request to the local driver and turns the answer into a JSON value or a
 * WebDriverError. The request method builds the message and runs the exchange coroutine on an
 * io_context of its own, so the caller blocks until it ends. Failures are then sorted in order:
 * transport first, then the shape of the JSON, then the HTTP status. Nothing is kept between
 * calls.
 */
#include "webdriver_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <exception>

namespace orvalis::testing {
namespace {

// The response goes to a reference owned by the caller, which must outlive the coroutine;
// request() ensures this by running the io_context before it reads the result.
boost::asio::awaitable<void> exchange(
    unsigned short port, boost::beast::http::request<boost::beast::http::string_body> req,
    boost::beast::http::response<boost::beast::http::string_body>& res,
    std::chrono::milliseconds deadline) {
  namespace http = boost::beast::http;
  auto executor = co_await boost::asio::this_coro::executor;
  boost::beast::tcp_stream stream(executor);
  // Set once, so connecting, writing and reading share a single time budget instead of getting the
  // full deadline each.
  stream.expires_after(deadline);
  co_await stream.async_connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
      boost::asio::use_awaitable);
  co_await http::async_write(stream, req, boost::asio::use_awaitable);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // That is 268,435,456 bytes; a longer body makes the read fail, which the caller sees as
  // "request failed".
  parser.body_limit(256 * 1024 * 1024);  // screenshots
  co_await http::async_read(stream, buffer, parser, boost::asio::use_awaitable);
  res = parser.release();
  boost::system::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace

boost::json::value WebDriverClient::request(boost::beast::http::verb verb, const std::string& path,
                                            const std::optional<boost::json::value>& body,
                                            std::chrono::milliseconds deadline) const {
  namespace http = boost::beast::http;
  http::request<http::string_body> req{verb, path, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  req.set(http::field::connection, "close");
  if (body) {
    req.set(http::field::content_type, "application/json; charset=utf-8");
    req.body() = boost::json::serialize(*body);
  } else if (verb == http::verb::post) {
    // WebDriver expects a JSON object with every POST, so one without a body sends an empty
    // object.
    req.set(http::field::content_type, "application/json; charset=utf-8");
    req.body() = "{}";
  }
  // Computes Content-Length from the body, so it must come after the body is set.
  req.prepare_payload();

  boost::asio::io_context io;
  http::response<http::string_body> res;
  std::exception_ptr failure;
  bool finished = false;
  boost::asio::co_spawn(io, exchange(port_, std::move(req), res, deadline),
                        [&](std::exception_ptr error) {
                          failure = error;
                          finished = true;
                        });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      throw WebDriverError("request failed", path + ": " + error.what());
    }
  }
  if (!finished) throw WebDriverError("request failed", path + ": no answer");

  boost::system::error_code parse_error;
  boost::json::value answer = boost::json::parse(res.body(), parse_error);
  // Checked before the status, because WebDriver wraps errors in "value" too. A 500 with a plain
  // text body is therefore a "bad answer".
  if (parse_error || !answer.is_object() || !answer.as_object().contains("value")) {
    throw WebDriverError("bad answer", path + ": " + res.body());
  }
  boost::json::value value = answer.as_object().at("value");
  if (res.result_int() != 200) {
    // A 404 whose value is {"error":"no such element","message":"x"} throws with error() "no such
    // element" and what() "no such element: x". Without those members the fallbacks are "unknown
    // error" and the whole body.
    std::string error = "unknown error", message = res.body();
    if (value.is_object()) {
      if (auto* e = value.as_object().if_contains("error"); e && e->is_string()) error = e->as_string().c_str();
      if (auto* m = value.as_object().if_contains("message"); m && m->is_string()) message = m->as_string().c_str();
    }
    throw WebDriverError(error, message);
  }
  return value;
}

}  // namespace orvalis::testing
