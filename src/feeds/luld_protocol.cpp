/*
 * Turns the text of one frame into a ServerMessage and reports malformed input as a value, not as
 * an error. read_server_message parses the JSON and picks the message by its type; band_from then
 * fills a band through the two member readers, which put a default where a member is unusable. The
 * parsed JSON dies with the call, so the band holds its own copies of the strings.
 */
#include "feeds/luld_protocol.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>

namespace orvalis::luld {
namespace {

namespace bj = boost::json;

std::string string_member(const bj::object& data, std::string_view name) {
  const auto* member = data.if_contains(name);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(member->get_string());
}

// Integer and fractional JSON numbers alike; 0 for anything else, including a number too
// large to be finite (1e400), which is no price.
double number_member(const bj::object& data, std::string_view name) {
  const auto* member = data.if_contains(name);
  if (member == nullptr || !member->is_number()) return 0.0;
  bj::error_code ec;
  const double number = member->to_number<double>(ec);
  return ec || !std::isfinite(number) ? 0.0 : number;
}

LuldBand band_from(const bj::value& data) {
  LuldBand band;
  const auto* fields = data.if_object();
  if (fields == nullptr) return band;
  band.symbol = string_member(*fields, "symbol");
  band.limit_up = number_member(*fields, "limit_up");
  band.limit_down = number_member(*fields, "limit_down");
  // A missing indicator stays nullopt, unlike a missing symbol, so it differs from an empty string
  // the server really sent.
  if (const auto* indicator = fields->if_contains("indicator"); indicator != nullptr && indicator->is_string()) {
    band.indicator = std::string(indicator->get_string());
  }
  return band;
}

}  // namespace

ServerMessage read_server_message(std::string_view text) {
  bj::error_code ec;
  const bj::value message = bj::parse(text, ec);
  if (ec || !message.is_object()) return IgnoredMessage{};
  const auto& fields = message.get_object();
  const auto* type = fields.if_contains("type");
  if (type == nullptr || !type->is_string()) return IgnoredMessage{};
  // Ping is settled before `data` is looked up, because a ping needs no such member.
  if (type->get_string() == "Ping") return PingMessage{};
  if (type->get_string() != "Luld") return IgnoredMessage{};
  const auto* data = fields.if_contains("data");
  if (data == nullptr) return IgnoredMessage{};
  return band_from(*data);
}

}  // namespace orvalis::luld
