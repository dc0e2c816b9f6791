// Whether an opening handshake is served: the path picks the endpoint, and with an API
// key configured the request must carry it as the `api_key` query parameter.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>

#include "sim_config.hpp"

namespace relay_sim {

struct HandshakeDecision {
  std::optional<Endpoint> endpoint;  // present: accept the upgrade
  std::string path;                  // the request path, without the query
  boost::beast::http::status status = boost::beast::http::status::ok;  // when refused
  std::string refusal;               // when refused: the reason for the log
};

HandshakeDecision check_handshake(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    const std::optional<std::string>& api_key);

}  // namespace relay_sim
