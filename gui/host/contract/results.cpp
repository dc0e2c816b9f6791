/*
 * Turns the alert engine's alerts into the records the page reads, singly or as a list in the same
 * order, with each kind written as its name.
 */
#include "contract/results.hpp"

namespace orvalis_gui {

AlertPayload alert_payload(const orvalis::alerts::Alert& alert) {
  return AlertPayload{alert.id,    alert.symbol, std::string(orvalis::alerts::kind_name(alert.kind)),
                      alert.value, alert.repeat, alert.armed};
}

std::vector<AlertPayload> alert_payloads(const std::vector<orvalis::alerts::Alert>& alerts) {
  std::vector<AlertPayload> out;
  out.reserve(alerts.size());
  for (const auto& alert : alerts) out.push_back(alert_payload(alert));
  return out;
}

}  // namespace orvalis_gui
