#include "feeds/relay_protocol.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstdint>
#include <optional>


namespace orvalis::ws_client {
namespace {

namespace bj = boost::json;

// Member lookups answer nullptr for "missing"; a member of another JSON class counts as
// missing too, so each reader below checks the class it accepts.
const bj::value* member(const bj::object* object, std::string_view name) {
  return object ? object->if_contains(name) : nullptr;
}

// A JSON number written without fraction or exponent that fits a signed 64-bit integer.
// The parser gives such numbers the int64 kind; uint64 holds only values above INT64_MAX
// and double every number written with a fraction or an exponent (100.0, 1e2).
std::optional<std::int64_t> integer(const bj::value* v) {
  if (v && v->is_int64()) return v->get_int64();
  return std::nullopt;
}

// Any JSON number, as long as it is finite: the parser reads 1e400 as infinity, which is
// no price, size or volume, so such a member counts as missing.
std::optional<double> number(const bj::value* v) {
  if (!v) return std::nullopt;
  double value = 0.0;
  switch (v->kind()) {
    case bj::kind::int64:
      value = static_cast<double>(v->get_int64());
      break;
    case bj::kind::uint64:
      value = static_cast<double>(v->get_uint64());
      break;
    case bj::kind::double_:
      value = v->get_double();
      break;
    default:
      return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

const bj::string* string(const bj::value* v) { return v ? v->if_string() : nullptr; }

std::string string_or_empty(const bj::value* v) {
  const auto* s = string(v);
  return s ? std::string(*s) : std::string();
}

// The relay sends positions and operations as 64-bit JSON integers; only their low 32 bits
// carry meaning.
std::int32_t low_32_bits(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

book::DepthOperation operation_from(std::int64_t value) {
  switch (low_32_bits(value)) {
    case 0:
      return book::DepthOperation::Insert;
    case 2:
      return book::DepthOperation::Delete;
    default:
      return book::DepthOperation::Update;
  }
}

book::Side side_from(std::string_view text) { return text == "bid" ? book::Side::Bid : book::Side::Ask; }

// Shares are never negative and a price is above 0: a record holding either is no market.
// A removal (a delete, or a size of 0) reads neither, so it stands whatever they hold: its
// row must go.
bool quotes_no_market(const book::DepthUpdate& update) {
  if (update.operation == book::DepthOperation::Delete || update.size == 0) return false;
  return update.size < 0 || !(update.price > 0.0);
}

ServerMessage read_depth(const bj::object& msg) {
  const auto position = integer(member(&msg, "position"));
  const auto operation = integer(member(&msg, "operation"));
  const auto* side = string(member(&msg, "side"));
  const auto price = number(member(&msg, "price"));
  const auto size = integer(member(&msg, "size"));
  if (!position || !operation || !side || !price || !size) return DroppedMessage{};
  book::DepthUpdate update{
      .position = low_32_bits(*position),
      .operation = operation_from(*operation),
      .side = side_from(*side),
      .price = *price,
      .size = *size,
      .exchange = {},
  };
  if (quotes_no_market(update)) return DroppedMessage{};
  update.exchange = string_or_empty(member(&msg, "exchange"));
  return update;
}

ServerMessage read_trade(const bj::object& msg) {
  const auto* time = string(member(&msg, "time"));
  const auto price = number(member(&msg, "price"));
  const auto size = integer(member(&msg, "size"));
  if (!time || !price || !size) return DroppedMessage{};
  if (*size < 0 || !(*price > 0.0)) return DroppedMessage{};  // no print has either
  return ibkr::TradeUpdate{
      .time = std::string(*time),
      .price = *price,
      .size = *size,
      .exchange = string_or_empty(member(&msg, "exchange")),
  };
}

ServerMessage read_rt_volume(const bj::object& msg) {
  const auto total_volume = number(member(&msg, "total_volume"));
  const auto vwap = number(member(&msg, "vwap"));
  if (!total_volume || !vwap) return DroppedMessage{};
  return ibkr::RtVolumeUpdate{.total_volume = *total_volume, .vwap = *vwap};
}

ServerMessage read_contract_info(const bj::object& msg) {
  const auto* long_name = string(member(&msg, "long_name"));
  const auto* industry = string(member(&msg, "industry"));
  const auto* category = string(member(&msg, "category"));
  if (!long_name || !industry || !category) return DroppedMessage{};
  return ibkr::ContractInfoTriple(std::string(*long_name), std::string(*industry),
                                  std::string(*category));
}

// Every level becomes an insert; missing members take their defaults. A level that quotes
// no market (a negative size, or a size at a price of 0 or less) is left out. A level without a string `side` belongs to the side its array is named after
// ("bids" without its trailing "s" is "bid").
ServerMessage read_snapshot(const bj::object& msg) {
  struct Array {
    std::string_view name;
    book::Side implied_side;
  };
  static constexpr Array kArrays[] = {{"bids", book::Side::Bid}, {"asks", book::Side::Ask}};

  SnapshotReplay replay;
  for (const auto& array : kArrays) {
    const auto* levels = member(&msg, array.name);
    if (!levels || !levels->is_array()) continue;
    for (const auto& element : levels->get_array()) {
      const bj::object* level = element.if_object();  // a non-object is a level with no members
      const auto* side = string(member(level, "side"));
      book::DepthUpdate update{
          .position = low_32_bits(integer(member(level, "position")).value_or(0)),
          .operation = book::DepthOperation::Insert,
          .side = side ? side_from(*side) : array.implied_side,
          .price = number(member(level, "price")).value_or(0.0),
          .size = integer(member(level, "size")).value_or(0),
          .exchange = {},
      };
      if (quotes_no_market(update)) continue;
      update.exchange = string_or_empty(member(level, "exchange"));
      replay.levels.push_back(std::move(update));
    }
  }
  return replay;
}

}  // namespace

ServerMessage read_server_message(std::string_view text) {
  // One frame's JSON lives on this stack buffer (spilling to the heap only for big frames):
  // the records copy out what they keep.
  unsigned char scratch[4096];
  bj::monotonic_resource arena(scratch, sizeof scratch);
  bj::parse_options options;
  options.max_depth = 128;  // well-formed relay messages are never refused for their nesting
  boost::system::error_code ec;
  const bj::value parsed = bj::parse(text, ec, &arena, options);
  if (ec) return DroppedMessage{};

  const bj::object* msg = parsed.if_object();
  const bj::string* type = string(member(msg, "type"));
  if (!type) return UnknownMessage{std::string(text)};

  if (*type == "depth") return read_depth(*msg);
  if (*type == "trade") return read_trade(*msg);
  if (*type == "rt_volume") return read_rt_volume(*msg);
  if (*type == "contract_info") return read_contract_info(*msg);
  if (*type == "snapshot") return read_snapshot(*msg);
  if (*type == "Ping") return PingMessage{};
  if (*type == "Status") return StatusMessage{std::string(text)};
  return UnknownMessage{std::string(text)};
}

}  // namespace orvalis::ws_client
