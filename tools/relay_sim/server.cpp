/*
 * Accepts connections in a loop and starts a detached coroutine for each, so accepting goes on
 * while earlier ones are served; they all share `context` by reference, so it must outlive them.
 */
#include "server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "event_log.hpp"

namespace relay_sim {

namespace net = boost::asio;

net::awaitable<void> accept_loop(net::ip::tcp::acceptor& acceptor, ServerContext& context) {
  const auto executor = co_await net::this_coro::executor;
  while (acceptor.is_open()) {
    auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
    if (ec == net::error::operation_aborted) break;
    if (ec) {
      // Running out of descriptors and the like: keep serving the connections already open.
      log_event("accept failed: {}", ec.message());
      // An error that lasts would fail the next accept at once, and without this pause the loop
      // would spin.
      net::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(net::as_tuple(net::use_awaitable));
      continue;
    }
    net::co_spawn(executor, serve_connection(std::move(socket), context), net::detached);
  }
}

}  // namespace relay_sim
