/*
 * Decides on an opening handshake in a fixed order: the path, then the API key, then the upgrade
 * headers. The first test that fails ends the check through refuse, which fills in the status and
 * the reason for the log. The endpoint is put into the decision at the very end, so a refused
 * decision carries none and the caller can tell the two outcomes apart by it.
 */
#include "handshake_check.hpp"

#include <openssl/crypto.h>

#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

#include "event_log.hpp"

namespace relay_sim {

namespace http = boost::beast::http;

namespace {

// Compares without an early exit, so the time taken tells nothing about the key.
bool same_key(std::string_view given, std::string_view expected) {
  // The length test has to come first: CRYPTO_memcmp reads given.size() bytes from both buffers.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

HandshakeDecision refuse(HandshakeDecision decision, http::status status, std::string reason) {
  decision.status = status;
  decision.refusal = std::move(reason);
  return decision;
}

}  // namespace

HandshakeDecision check_handshake(const http::request<http::string_body>& request,
                                  const std::optional<std::string>& api_key) {
  HandshakeDecision decision;
  const auto target = boost::urls::parse_origin_form(request.target());
  if (!target) return refuse(std::move(decision), http::status::bad_request, "bad request target");
  decision.path = std::string(target->encoded_path());

  std::optional<Endpoint> endpoint;
  if (decision.path == "/api/ws/l2") {
    endpoint = Endpoint::L2;
  } else if (decision.path == "/api/ws/luld") {
    endpoint = Endpoint::Luld;
  } else {
    return refuse(std::move(decision), http::status::not_found,
                  "unknown path " + printable(decision.path));
  }

  if (api_key) {
    bool accepted = false;
    // The first api_key parameter that has a value decides, so a correct key in a later duplicate
    // is not looked at.
    for (const auto& param : target->encoded_params()) {
      if (param.key != "api_key" || !param.has_value) continue;
      // Clients put the key in as it is; a client that percent-encodes it is fine too.
      accepted = same_key(param.value, *api_key) || same_key(param.value.decode(), *api_key);
      break;
    }
    if (!accepted) return refuse(std::move(decision), http::status::unauthorized, "bad api_key");
  }

  if (!boost::beast::websocket::is_upgrade(request)) {
    return refuse(std::move(decision), http::status::bad_request, "not a WebSocket upgrade");
  }
  decision.endpoint = endpoint;
  return decision;
}

}  // namespace relay_sim
