// Records sent to the page: event payloads and command results, with their JSON text.
// Keys follow the field order; absent optionals and non-finite doubles are written as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/book.hpp"

namespace orvalis_gui {

// "depth-update": one snapshot of the visible book and the order-flow statistics.
struct DepthUpdatePayload {
  std::vector<orvalis::book::AggregatedLevel> bids;  // best (highest) first
  std::vector<orvalis::book::AggregatedLevel> asks;  // best (lowest) first
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
  double total_volume = 0.0;
  double vwap = 0.0;
};

// "trade-update": one trade print as the relay sent it.
struct TradeUpdatePayload {
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

// "connection-status": the market connection as the host sees it.
struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  std::int32_t ibkr_rows = 0;
};

// "company-info", also kept in AppState and returned by get_state.
struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;

  friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};

// Result of get_state.
struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::size_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = true;
  bool always_on_top = false;
};

// Result of get_settings; the API key in clear (the page's settings dialog needs it).
struct SettingsPayload {
  std::string remote;
  std::string api_key;
  std::string luld_ws_url;
};

// Result of get_preferences: what the page needs of the options beyond get_state.
struct PreferencesPayload {
  std::uint64_t large_print = 0;
  std::uint32_t stale_after = 0;
  bool chart = false;
  bool recording = false;
};

// "feed-health": the relay's silence while connected, past the --stale-after limit.
struct FeedHealthPayload {
  bool stale = false;
  std::uint64_t silent_ms = 0;
};

// "recording-status": whether the session recording still runs (it only ever stops).
struct RecordingStatusPayload {
  bool recording = false;
};

std::string to_json(const orvalis::book::AggregatedLevel& level);
std::string to_json(const DepthUpdatePayload& payload);
std::string to_json(const TradeUpdatePayload& payload);
std::string to_json(const ConnectionStatusPayload& payload);
std::string to_json(const CompanyInfoPayload& payload);
std::string to_json(const StatePayload& payload);
std::string to_json(const SettingsPayload& payload);
std::string to_json(const PreferencesPayload& payload);
std::string to_json(const FeedHealthPayload& payload);
std::string to_json(const RecordingStatusPayload& payload);

// Event names.
inline constexpr const char* kDepthUpdateEvent = "depth-update";
inline constexpr const char* kTradeUpdateEvent = "trade-update";
inline constexpr const char* kConnectionStatusEvent = "connection-status";
inline constexpr const char* kCompanyInfoEvent = "company-info";
inline constexpr const char* kFeedHealthEvent = "feed-health";
inline constexpr const char* kRecordingStatusEvent = "recording-status";

}  // namespace orvalis_gui
