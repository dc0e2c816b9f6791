/*
 * Turns the host's records into the JSON text the page receives. Each public overload fills one
 * object in a Writer of its own and moves the string out. The write_ helpers append to a Writer
 * the caller passes instead, so a level or a company record has the same shape alone and nested in
 * a larger object. A key must be followed by exactly one value, be it a scalar, an array, an
 * object or null.
 */
#include "payloads.hpp"

#include "util/json_writer.hpp"

namespace orvalis_gui {
namespace {

using orvalis::json::Writer;

void write_level(Writer& w, const orvalis::book::AggregatedLevel& level) {
  w.begin_object();
  w.key("price").value(level.price);
  w.key("total_size").value(level.total_size);
  w.key("exchanges").begin_array();
  // Each exchange becomes a two-item array, as in [["A",100],["B",200]], so the entries keep the
  // order of level.exchanges.
  for (const auto& [exchange, size] : level.exchanges) {
    w.begin_array().value(exchange).value(size).end_array();
  }
  w.end_array();
  w.end_object();
}

// Levels are written in the order given, so best-first has to hold before the call. An empty side
// gives an empty array, not null.
void write_levels(Writer& w, const std::vector<orvalis::book::AggregatedLevel>& levels) {
  w.begin_array();
  for (const auto& level : levels) write_level(w, level);
  w.end_array();
}

void write_company_info(Writer& w, const CompanyInfoPayload& info) {
  w.begin_object();
  w.key("long_name").value(info.long_name);
  w.key("industry").value(info.industry);
  w.key("category").value(info.category);
  w.end_object();
}

}  // namespace

std::string to_json(const orvalis::book::AggregatedLevel& level) {
  Writer w;
  write_level(w, level);
  return std::move(w).str();
}

namespace {

// Room for a typical snapshot: a fixed part, then per level its price and size, per
// exchange its name and size.
std::size_t depth_payload_estimate(const DepthUpdatePayload& p) {
  // Only a reservation, not a limit: a low guess costs a regrowth and a high one some memory. Ten
  // levels a side with three exchanges each give 320 + 20 * (48 + 24 * 3) = 2720 bytes.
  std::size_t bytes = 320;
  for (const auto* side : {&p.bids, &p.asks}) {
    for (const auto& level : *side) bytes += 48 + 24 * level.exchanges.size();
  }
  return bytes;
}

}  // namespace

std::string to_json(const DepthUpdatePayload& p) {
  Writer w;
  w.reserve(depth_payload_estimate(p));
  w.begin_object();
  w.key("bids");
  write_levels(w, p.bids);
  w.key("asks");
  write_levels(w, p.asks);
  w.key("spread").value(p.spread);
  w.key("best_bid").value(p.best_bid);
  w.key("best_ask").value(p.best_ask);
  w.key("update_count").value(p.update_count);
  w.key("pressure").value(p.pressure);
  w.key("pressure_z").value(p.pressure_z);
  w.key("cumulative_delta").value(p.cumulative_delta);
  w.key("upticks").value(p.upticks);
  w.key("downticks").value(p.downticks);
  w.key("total_volume").value(p.total_volume);
  w.key("vwap").value(p.vwap);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const TradeUpdatePayload& p) {
  Writer w;
  w.begin_object();
  w.key("time").value(p.time);
  w.key("price").value(p.price);
  w.key("size").value(p.size);
  w.key("exchange").value(p.exchange);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const ConnectionStatusPayload& p) {
  Writer w;
  w.begin_object();
  w.key("connected").value(p.connected);
  w.key("symbol").value(p.symbol);
  w.key("ibkr_rows").value(p.ibkr_rows);
  w.end_object();
  return std::move(w).str();
}

// Shares its helper with the get_state result, so the event and the state describe a company
// alike.
std::string to_json(const CompanyInfoPayload& p) {
  Writer w;
  write_company_info(w, p);
  return std::move(w).str();
}

std::string to_json(const StatePayload& p) {
  Writer w;
  w.begin_object();
  w.key("symbol").value(p.symbol);
  w.key("connected").value(p.connected);
  // The cast gives the Writer one fixed-width type, whatever size_t is on the platform.
  w.key("depth").value(static_cast<std::uint64_t>(p.depth));
  w.key("ibkr_rows").value(p.ibkr_rows);
  w.key("company_info");
  // The key is already written, so both branches must supply a value; leaving out the null would
  // break the object.
  if (p.company_info) {
    write_company_info(w, *p.company_info);
  } else {
    w.null();
  }
  w.key("stats_visible").value(p.stats_visible);
  w.key("always_on_top").value(p.always_on_top);
  w.end_object();
  return std::move(w).str();
}

// api_key is a plain string here, though AppSettings holds an optional: the text cannot tell an
// absent key from an empty one.
std::string to_json(const SettingsPayload& p) {
  Writer w;
  w.begin_object();
  w.key("remote").value(p.remote);
  w.key("api_key").value(p.api_key);
  w.key("luld_ws_url").value(p.luld_ws_url);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const PreferencesPayload& p) {
  Writer w;
  w.begin_object();
  w.key("large_print").value(p.large_print);
  // Widening from 32 bits loses nothing. MarketConnection::open reads the preference of this name
  // as seconds, with 0 for no watch.
  w.key("stale_after").value(static_cast<std::uint64_t>(p.stale_after));
  w.key("chart").value(p.chart);
  w.key("recording").value(p.recording);
  w.end_object();
  return std::move(w).str();
}

std::string to_json(const FeedHealthPayload& p) {
  Writer w;
  w.begin_object().key("stale").value(p.stale).key("silent_ms").value(p.silent_ms).end_object();
  return std::move(w).str();
}

std::string to_json(const RecordingStatusPayload& p) {
  Writer w;
  w.begin_object().key("recording").value(p.recording).end_object();
  return std::move(w).str();
}

}  // namespace orvalis_gui
