// What the LULD server and the feed say to each other: the two client messages, and the
// reading of one server text frame.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "luld_payloads.hpp"

namespace orvalis_gui {

// {"action":"subscribe","symbol":"..."}
std::string luld_subscribe_message(std::string_view symbol);
// {"action":"pong"}
std::string luld_pong_message();

struct LuldIgnored {};  // anything that is neither a band update nor a ping
struct LuldPing {};

using LuldServerMessage = std::variant<LuldIgnored, LuldPing, LuldUpdatePayload>;

// Only the exact types "Luld" (with a `data` member) and "Ping" mean something; every other
// text, JSON or not, is ignored. A band member that is missing or of the wrong type takes
// its default, so a partly broken update still reaches the page.
LuldServerMessage parse_luld_message(std::string_view text);

}  // namespace orvalis_gui
