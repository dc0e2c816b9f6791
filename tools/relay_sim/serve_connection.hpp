// One accepted TCP connection from start to end: TLS when configured, the opening
// handshake with its checks, then the WebSocket session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "sim_config.hpp"

namespace relay_sim {

struct ServerContext {
  const SimConfig& config;
  SimCounters counters;
  boost::asio::ssl::context* tls = nullptr;  // present: serve wss
};

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              ServerContext& context);

}  // namespace relay_sim
