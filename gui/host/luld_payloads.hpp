// The two events of the LULD band feed and their JSON text. Keys follow the field order;
// an absent indicator and a non-finite limit are written as null.
#pragma once

#include <optional>
#include <string>

namespace orvalis_gui {

// "luld-update": one band of the symbol the server named.
struct LuldUpdatePayload {
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;

  friend bool operator==(const LuldUpdatePayload&, const LuldUpdatePayload&) = default;
};

// "luld-connection-status": whether the feed is subscribed.
struct LuldConnectionStatusPayload {
  bool connected = false;
};

std::string to_json(const LuldUpdatePayload& payload);
std::string to_json(const LuldConnectionStatusPayload& payload);

inline constexpr const char* kLuldUpdateEvent = "luld-update";
inline constexpr const char* kLuldConnectionStatusEvent = "luld-connection-status";

}  // namespace orvalis_gui
