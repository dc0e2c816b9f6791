/*
 * Writes the two LULD event records as JSON objects: each overload fills a Writer of its own, a
 * key and then its value, and moves the finished string out, so calls share no state.
 */
#include "luld_payloads.hpp"

#include "util/json_writer.hpp"

namespace orvalis_gui {

std::string to_json(const LuldUpdatePayload& payload) {
  orvalis::json::Writer w;
  w.begin_object();
  w.key("symbol").value(payload.symbol);
  w.key("limit_up").value(payload.limit_up);
  w.key("limit_down").value(payload.limit_down);
  w.key("indicator").value(payload.indicator);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const LuldConnectionStatusPayload& payload) {
  orvalis::json::Writer w;
  w.begin_object();
  w.key("connected").value(payload.connected);
  w.end_object();
  return std::move(w).str();
}

}  // namespace orvalis_gui
