/*
 * Builds the JSON text of the simulator's messages. Apart from the fixed ping text, each message
 * function fills a Writer of its own, member by member in the order sent, and returns the finished
 * string, so no state is shared between calls. The helpers for the optional exchange and for lists
 * of book rows write into the Writer of their caller, which must have an object open at that
 * point.
 */
#include "wire_messages.hpp"

#include "util/json_writer.hpp"

namespace relay_sim {

using orvalis::json::Writer;

std::string_view side_name(Side side) { return side == Side::Bid ? "bid" : "ask"; }

namespace {

// Tests presence, not content: an exchange that is set but empty is still written, as an empty
// string.
void write_exchange(Writer& w, const std::optional<std::string>& exchange) {
  if (exchange) w.key("exchange").value(*exchange);
}

// An empty span still gives the member, with an empty array. Rows keep the caller's order and
// positions, and each writes its own side: a row marked Ask passed in the bids list goes out as
// "ask" under "bids".
void write_levels(Writer& w, std::string_view name, std::span<const SnapshotLevel> levels) {
  w.key(name).begin_array();
  for (const auto& level : levels) {
    w.begin_object()
        .key("position").value(level.position)
        .key("side").value(side_name(level.side))
        .key("price").value(level.price)
        .key("size").value(level.size);
    write_exchange(w, level.exchange);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// The operation goes out as its number, hence the cast from the enum class. Position 0, Insert,
// Bid, 10.4, 200 and no exchange give
// {"type":"depth","position":0,"operation":0,"side":"bid","price":10.4,"size":200}.
std::string depth_message(std::int32_t position, Operation operation, Side side, double price,
                          std::int64_t size, const std::optional<std::string>& exchange) {
  Writer w;
  w.begin_object()
      .key("type").value("depth")
      .key("position").value(position)
      .key("operation").value(static_cast<std::int64_t>(operation))
      .key("side").value(side_name(side))
      .key("price").value(price)
      .key("size").value(size);
  write_exchange(w, exchange);
  w.end_object();
  return std::move(w).str();
}

std::string trade_message(std::string_view time, double price, std::int64_t size,
                          const std::optional<std::string>& exchange) {
  Writer w;
  w.begin_object()
      .key("type").value("trade")
      .key("time").value(time)
      .key("price").value(price)
      .key("size").value(size);
  write_exchange(w, exchange);
  w.end_object();
  return std::move(w).str();
}

// The total volume is a double here, unlike the integer sizes of trades and depth rows.
std::string rt_volume_message(double total_volume, double vwap) {
  Writer w;
  w.begin_object()
      .key("type").value("rt_volume")
      .key("total_volume").value(total_volume)
      .key("vwap").value(vwap)
      .end_object();
  return std::move(w).str();
}

std::string contract_info_message(std::string_view symbol, std::string_view long_name,
                                  std::string_view industry, std::string_view category) {
  Writer w;
  w.begin_object()
      .key("type").value("contract_info")
      .key("symbol").value(symbol)
      .key("long_name").value(long_name)
      .key("industry").value(industry)
      .key("category").value(category)
      .end_object();
  return std::move(w).str();
}

std::string snapshot_message(std::string_view symbol, std::span<const SnapshotLevel> bids,
                             std::span<const SnapshotLevel> asks) {
  Writer w;
  w.begin_object().key("type").value("snapshot").key("symbol").value(symbol);
  write_levels(w, "bids", bids);
  write_levels(w, "asks", asks);
  w.end_object();
  return std::move(w).str();
}

std::string status_message(std::string_view text) {
  Writer w;
  w.begin_object().key("type").value("Status").key("message").value(text).end_object();
  return std::move(w).str();
}

// An ordinary text message that the client answers with {"action":"pong"}, not the WebSocket ping
// frame of WsConnection::send_ping.
std::string ping_message() { return R"({"type":"Ping"})"; }

// The fields sit one level down, inside "data", so two objects have to be closed at the end.
std::string luld_message(std::string_view symbol, double limit_up, double limit_down,
                         std::string_view indicator) {
  Writer w;
  w.begin_object()
      .key("type").value("Luld")
      .key("data").begin_object()
          .key("symbol").value(symbol)
          .key("limit_up").value(limit_up)
          .key("limit_down").value(limit_down)
          .key("indicator").value(indicator)
      .end_object()
      .end_object();
  return std::move(w).str();
}

}  // namespace relay_sim
