/*
 * Supplies the depth event's size estimate, the text for a trade's side and the payload of a fired
 * alert.
 */
#include "events.hpp"

namespace orvalis_gui {

std::size_t json_size_hint(const DepthUpdatePayload& payload) {
  std::size_t bytes = 320;
  for (const auto* side : {&payload.bids, &payload.asks}) {
    // A level with two exchanges adds 48 + 48 = 96 bytes; an empty book keeps the fixed 320.
    for (const auto& level : *side) bytes += 48 + 24 * level.exchanges.size();
  }
  return bytes;
}

std::string_view side_name(orvalis::flow::Aggressor side) noexcept {
  switch (side) {
    case orvalis::flow::Aggressor::Buy:
      return "buy";
    case orvalis::flow::Aggressor::Sell:
      return "sell";
    case orvalis::flow::Aggressor::Neutral:
      break;
  }
  return "neutral";
}

AlertFiredPayload alert_fired_payload(const orvalis::alerts::FiredAlert& fired) {
  // Filled by position: reordering the payload's fields means reordering these values too.
  return AlertFiredPayload{fired.id,    fired.symbol, std::string(orvalis::alerts::kind_name(fired.kind)),
                           fired.value, fired.price,  fired.size,
                           fired.time,  fired.exchange, fired.message};
}

}  // namespace orvalis_gui
