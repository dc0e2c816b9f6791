// The LULD server's protocol: what one text frame from the server means. The client's two
// messages (subscribe, pong) are the ones every feed speaks (feed_support.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvalis::luld {

// One price band as the server sent it. A member that is missing, of the wrong JSON class
// or not a finite number takes its default, so a partly broken update is still a band.
struct LuldBand {
  std::string symbol;  // the symbol the server named; "" when it named none
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;

  friend bool operator==(const LuldBand&, const LuldBand&) = default;
};

struct IgnoredMessage {  // anything that is neither a band update nor a ping
  friend bool operator==(const IgnoredMessage&, const IgnoredMessage&) = default;
};
struct PingMessage {  // answered with the pong message
  friend bool operator==(const PingMessage&, const PingMessage&) = default;
};

using ServerMessage = std::variant<IgnoredMessage, PingMessage, LuldBand>;

// Only the exact types "Luld" (with a `data` member) and "Ping" mean something; every other
// text, JSON or not, is ignored. A `data` that is not an object is a band of defaults.
ServerMessage read_server_message(std::string_view text);

}  // namespace orvalis::luld
