/*
 * Converts domain records into the payloads sent to the page and estimates the text size of a
 * depth snapshot, so that its buffer can be reserved before writing.
 */
#include "contract/events.hpp"

#include <utility>

#include "feeds/luld_protocol.hpp"

namespace orvalis_gui {

std::size_t json_size_hint(const DepthUpdatePayload& payload) {
  std::size_t bytes = 320;
  // Ten levels a side with three exchanges each give 320 + 20 * (48 + 72) = 2720 bytes. It is an
  // estimate, not a limit.
  for (const auto* side : {&payload.bids, &payload.asks}) {
    for (const auto& level : *side) bytes += 48 + 24 * level.exchanges.size();
  }
  return bytes;
}

CompanyInfoPayload company_info_payload(orvalis::ibkr::ContractInfoTriple info) {
  // The triple was taken by value, so its strings can be moved out through these references.
  auto& [long_name, industry, category] = info;
  return CompanyInfoPayload{std::move(long_name), std::move(industry), std::move(category)};
}

LuldUpdatePayload luld_update_payload(const orvalis::luld::LuldBand& band) {
  return LuldUpdatePayload{band.symbol, band.limit_up, band.limit_down, band.indicator};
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
  // The values are matched by position, so their order must follow the payload's field
  // declarations.
  return AlertFiredPayload{fired.id,    fired.symbol, std::string(orvalis::alerts::kind_name(fired.kind)),
                           fired.value, fired.price,  fired.size,
                           fired.time,  fired.exchange, fired.message};
}

}  // namespace orvalis_gui
