/*
 * Builds the client's two texts and turns one server frame into a LuldServerMessage.
 * parse_luld_message chooses by the type member and hands a band's data to band_update, which
 * reads it through helpers that fall back instead of failing. No state is kept between frames.
 */
#include "luld_protocol.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "json_writer.hpp"

namespace orvalis_gui {
namespace {

namespace json = boost::json;

std::string string_member(const json::object& data, std::string_view name) {
  const auto* member = data.if_contains(name);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(member->get_string());
}

// Integer and fractional JSON numbers alike; 0 for anything else.
double number_member(const json::object& data, std::string_view name) {
  const auto* member = data.if_contains(name);
  if (member == nullptr || !member->is_number()) return 0.0;
  json::error_code ec;
  const double number = member->to_number<double>(ec);
  return ec ? 0.0 : number;
}

LuldUpdatePayload band_update(const json::value& data) {
  LuldUpdatePayload update;
  const auto* fields = data.if_object();
  // Data that is not an object, such as an array, still counts as an update: empty symbol, both
  // limits 0, no indicator.
  if (fields == nullptr) return update;
  update.symbol = string_member(*fields, "symbol");
  update.limit_up = number_member(*fields, "limit_up");
  update.limit_down = number_member(*fields, "limit_down");
  // Null or a non-string leaves the indicator absent, which stays distinct from an empty string
  // the server sent.
  if (const auto* indicator = fields->if_contains("indicator"); indicator != nullptr && indicator->is_string()) {
    update.indicator = std::string(indicator->get_string());
  }
  return update;
}

}  // namespace

std::string luld_subscribe_message(std::string_view symbol) {
  orvalis::json::Writer w;
  w.begin_object().key("action").value("subscribe").key("symbol").value(symbol).end_object();
  return std::move(w).str();
}

std::string luld_pong_message() {
  orvalis::json::Writer w;
  w.begin_object().key("action").value("pong").end_object();
  return std::move(w).str();
}

LuldServerMessage parse_luld_message(std::string_view text) {
  json::error_code ec;
  // With an error code passed in, malformed text is reported through ec instead of an exception.
  const json::value message = json::parse(text, ec);
  if (ec || !message.is_object()) return LuldIgnored{};
  const auto& fields = message.get_object();
  const auto* type = fields.if_contains("type");
  if (type == nullptr || !type->is_string()) return LuldIgnored{};
  // The comparison is case-sensitive: "ping" falls through to LuldIgnored.
  if (type->get_string() == "Ping") return LuldPing{};
  if (type->get_string() != "Luld") return LuldIgnored{};
  const auto* data = fields.if_contains("data");
  if (data == nullptr) return LuldIgnored{};
  return band_update(*data);
}

}  // namespace orvalis_gui
