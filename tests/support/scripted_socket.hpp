// A socket for a WebSocket stream under test: what it reads comes from a script, in the
// pieces the script chooses, and what it writes is kept there; every completion is posted,
// as a real socket's would be.
//
// The script provides `std::string unread` (bytes still to hand out), `std::string written`
// (everything written), `std::size_t next_piece()` (the size of the next read, at most) and
// `void before_read()` (called before every read: where it answers the opening handshake).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/role.hpp>
#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvalis::testing {

template <class Script>
class ScriptedSocket {
 public:
  using executor_type = boost::asio::any_io_executor;

  ScriptedSocket(executor_type ex, Script& script) : ex_(std::move(ex)), script_(&script) {}

  executor_type get_executor() const { return ex_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          auto& s = *script_;
          s.before_read();
          boost::system::error_code ec;
          std::size_t n = 0;
          if (s.unread.empty()) {
            ec = asio::error::eof;
          } else {
            n = asio::buffer_copy(buffers, asio::buffer(s.unread.data(), std::min(s.next_piece(), s.unread.size())));
            s.unread.erase(0, n);
          }
          asio::post(ex_, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
        },
        token);
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    script_->written += boost::beast::buffers_to_string(buffers);
    return boost::asio::buffer_size(buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          boost::system::error_code ec;
          const std::size_t n = write_some(buffers, ec);
          asio::post(ex_, [handler = std::move(handler), n]() mutable { std::move(handler)(boost::system::error_code{}, n); });
        },
        token);
  }

 private:
  executor_type ex_;
  Script* script_;
};

// What Beast's WebSocket stream asks of its lowest layer when it closes: nothing to do here.
template <class Script>
void beast_close_socket(ScriptedSocket<Script>&) {}

template <class Script>
void teardown(boost::beast::role_type, ScriptedSocket<Script>&, boost::system::error_code& ec) {
  ec = {};
}

template <class Script, class Handler>
void async_teardown(boost::beast::role_type, ScriptedSocket<Script>& socket, Handler&& handler) {
  boost::asio::post(socket.get_executor(),
                    [h = std::forward<Handler>(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
}

}  // namespace orvalis::testing
