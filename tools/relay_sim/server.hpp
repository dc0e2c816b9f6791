// The listening socket on 127.0.0.1 and its accept loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "serve_connection.hpp"

namespace relay_sim {

// Serves every accepted connection as a task of its own until the acceptor is closed.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor,
                                         ServerContext& context);

}  // namespace relay_sim
