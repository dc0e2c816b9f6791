// Every event the host sends to the page, each declared once: its payload record, the
// event's name beside it (kName) and its field list, from which its JSON text is written
// (payload_json.hpp). The page listens to exactly these names (HostEvents); emit_event() sends one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app_handle.hpp"
#include "domain/alert_engine.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "domain/volume_profile.hpp"
#include "payload_json.hpp"
#include "tape_payloads.hpp"

namespace orvalis::luld {
struct LuldBand;
}  // namespace orvalis::luld

namespace orvalis::flow {
// One level of the volume profile as the page reads it: {"price", "buy", "sell", "neutral"}.
BOOST_DESCRIBE_STRUCT(ProfileLevel, (), (price, buy, sell, neutral))
}  // namespace orvalis::flow

namespace orvalis_gui {

// One snapshot of the visible book and the order-flow statistics.
struct DepthUpdatePayload {
  static constexpr std::string_view kName = "depth-update";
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
BOOST_DESCRIBE_STRUCT(DepthUpdatePayload, (),
                      (bids, asks, spread, best_bid, best_ask, update_count, pressure, pressure_z,
                       cumulative_delta, upticks, downticks, total_volume, vwap))

// Room for a typical snapshot: a fixed part, then per level its price and size, per
// exchange its name and size.
std::size_t json_size_hint(const DepthUpdatePayload& payload);

// One trade print as the relay sent it.
struct TradeUpdatePayload {
  static constexpr std::string_view kName = "trade-update";
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};
BOOST_DESCRIBE_STRUCT(TradeUpdatePayload, (), (time, price, size, exchange))

// The market connection as the host sees it.
struct ConnectionStatusPayload {
  static constexpr std::string_view kName = "connection-status";
  bool connected = false;
  std::optional<std::string> symbol;
  std::int32_t ibkr_rows = 0;
};
BOOST_DESCRIBE_STRUCT(ConnectionStatusPayload, (), (connected, symbol, ibkr_rows))

// The company of the symbol; also kept for get_state.
struct CompanyInfoPayload {
  static constexpr std::string_view kName = "company-info";
  std::string long_name;
  std::string industry;
  std::string category;

  friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};
BOOST_DESCRIBE_STRUCT(CompanyInfoPayload, (), (long_name, industry, category))

CompanyInfoPayload company_info_payload(orvalis::ibkr::ContractInfoTriple info);

// One LULD band of the symbol the server named.
struct LuldUpdatePayload {
  static constexpr std::string_view kName = "luld-update";
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;

  friend bool operator==(const LuldUpdatePayload&, const LuldUpdatePayload&) = default;
};
BOOST_DESCRIBE_STRUCT(LuldUpdatePayload, (), (symbol, limit_up, limit_down, indicator))

LuldUpdatePayload luld_update_payload(const orvalis::luld::LuldBand& band);

// Whether the LULD feed is subscribed.
struct LuldConnectionStatusPayload {
  static constexpr std::string_view kName = "luld-connection-status";
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(LuldConnectionStatusPayload, (), (connected))

// The relay's silence while connected, past the --stale-after limit.
struct FeedHealthPayload {
  static constexpr std::string_view kName = "feed-health";
  bool stale = false;
  std::uint64_t silent_ms = 0;
};
BOOST_DESCRIBE_STRUCT(FeedHealthPayload, (), (stale, silent_ms))

// The relay link of the connection: down (up false) at once when the relay's connection is
// lost or cannot be opened, up again at the first message of the next one.
struct RelayLinkPayload {
  static constexpr std::string_view kName = "relay-link";
  std::string symbol;
  bool up = true;
};
BOOST_DESCRIBE_STRUCT(RelayLinkPayload, (), (symbol, up))

// Whether the session recording still runs (it only ever stops).
struct RecordingStatusPayload {
  static constexpr std::string_view kName = "recording-status";
  bool recording = false;
};
BOOST_DESCRIBE_STRUCT(RecordingStatusPayload, (), (recording))

// The side that took the trade the page was just sent ("trade-update"): "buy", "sell" or
// "neutral" (sent with --tape-colors side).
struct TradeSidePayload {
  static constexpr std::string_view kName = "trade-side";
  std::string side;
};
BOOST_DESCRIBE_STRUCT(TradeSidePayload, (), (side))

std::string_view side_name(orvalis::flow::Aggressor side) noexcept;

// The session's traded volume by price (the busiest levels, ascending), its point of
// control, value area and delta; the prices are null while nothing has traded.
struct VolumeProfilePayload {
  static constexpr std::string_view kName = "volume-profile";
  std::vector<orvalis::flow::ProfileLevel> levels;
  std::optional<double> poc;
  std::optional<double> vah;
  std::optional<double> val;
  std::int64_t buy_volume = 0;
  std::int64_t sell_volume = 0;
  std::int64_t delta = 0;
};
BOOST_DESCRIBE_STRUCT(VolumeProfilePayload, (), (levels, poc, vah, val, buy_volume, sell_volume, delta))

// A level of a busy session writes about 60 bytes; the fixed part about 120.
inline std::size_t json_size_hint(const VolumeProfilePayload& payload) { return 128 + 64 * payload.levels.size(); }

// One of the trader's alerts, as add_alert and list_alerts answer, the alerts file holds it
// and "alerts-changed" lists it.
struct AlertPayload {
  std::string id;
  std::string symbol;
  std::string kind;
  double value = 0.0;
  bool repeat = false;
  bool armed = true;
};
BOOST_DESCRIBE_STRUCT(AlertPayload, (), (id, symbol, kind, value, repeat, armed))

// Every alert, in the order added, after one was added, removed, fired or armed again: every
// window's alerts panel follows the one list.
struct AlertsChangedPayload {
  static constexpr std::string_view kName = "alerts-changed";
  std::vector<AlertPayload> alerts;
};
BOOST_DESCRIBE_STRUCT(AlertsChangedPayload, (), (alerts))

// One of the trader's alerts fired on a trade: which alert, the trade (its time text as
// received) and a sentence for the trader.
struct AlertFiredPayload {
  static constexpr std::string_view kName = "alert-fired";
  std::string id;
  std::string symbol;
  std::string kind;
  double value = 0.0;
  double price = 0.0;
  std::int64_t size = 0;
  std::string time;
  std::string exchange;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(AlertFiredPayload, (), (id, symbol, kind, value, price, size, time, exchange, message))

AlertFiredPayload alert_fired_payload(const orvalis::alerts::FiredAlert& fired);

// Where a replay stands: the position on the recording's clock (milliseconds from its start),
// its length, and the transport's state; speed 0 plays as fast as the window takes it.
struct ReplayStatusPayload {
  static constexpr std::string_view kName = "replay-status";
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  bool playing = false;
  double speed = 1.0;
};
BOOST_DESCRIBE_STRUCT(ReplayStatusPayload, (), (position_ms, duration_ms, playing, speed))

// One session of a recording (a run of the viewer appended to the file): where it starts on
// the file's clock and its wall-clock start ("2024-05-02T13:30:00.123Z").
struct ReplaySessionMark {
  std::int64_t at_ms = 0;
  std::string started;
};
BOOST_DESCRIBE_STRUCT(ReplaySessionMark, (), (at_ms, started))

// The recording a window replays, sent when it opens and when it was read further: the file,
// the window's symbol and every symbol in it, its length, its sessions, and the lines that
// could not be read; or, for a file that is no recording, only the error.
struct ReplayInfoPayload {
  static constexpr std::string_view kName = "replay-info";
  std::string file;
  std::optional<std::string> symbol;
  std::vector<std::string> symbols;
  std::int64_t duration_ms = 0;
  std::vector<ReplaySessionMark> sessions;
  std::uint64_t malformed_lines = 0;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(ReplayInfoPayload, (), (file, symbol, symbols, duration_ms, sessions, malformed_lines, error))

// A tape row of a replay: the trade and the side that took it.
struct ReplayTapeRow {
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
  std::string side;
};
BOOST_DESCRIBE_STRUCT(ReplayTapeRow, (), (time, price, size, exchange, side))

// One snapshot the chart keeps: when it was shown on the file's clock, its levels as
// [price, total size] cut to the display depth, and the best prices.
struct ReplayChartSnapshot {
  std::int64_t at_ms = 0;
  std::vector<std::pair<double, std::int64_t>> bids;
  std::vector<std::pair<double, std::int64_t>> asks;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};
BOOST_DESCRIBE_STRUCT(ReplayChartSnapshot, (), (at_ms, bids, asks, best_bid, best_ask))

struct ReplayChartTrade {
  std::int64_t at_ms = 0;
  double price = 0.0;
  std::int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(ReplayChartTrade, (), (at_ms, price, size))

// The newest trade of the session up to the position, however long ago: its time text
// against its place on the file's clock tells the chart the relay's clock, also when the
// chart's five minutes hold no trade.
struct ReplayClockTrade {
  std::int64_t at_ms = 0;
  std::string time;
};
BOOST_DESCRIBE_STRUCT(ReplayClockTrade, (), (at_ms, time))

struct ReplayChart {
  std::vector<ReplayChartSnapshot> snapshots;
  std::vector<ReplayChartTrade> trades;
  std::optional<ReplayClockTrade> clock;
};
BOOST_DESCRIBE_STRUCT(ReplayChart, (), (snapshots, trades, clock))

// A replay moved to a position (a seek, or the window opening): what the page must show
// afresh beside the usual events that follow (connection, company line, band, book,
// profile): the tape's last 200 trades, oldest first, and the chart's last five minutes.
struct ReplayViewPayload {
  static constexpr std::string_view kName = "replay-view";
  std::int64_t position_ms = 0;
  std::vector<ReplayTapeRow> tape;
  ReplayChart chart;
};
BOOST_DESCRIBE_STRUCT(ReplayViewPayload, (), (position_ms, tape, chart))

// The window's link group ("none", "red", "green", "blue", "yellow"), after it changed.
struct LinkGroupPayload {
  static constexpr std::string_view kName = "link-group";
  std::string group;
};
BOOST_DESCRIBE_STRUCT(LinkGroupPayload, (), (group))

// One price of the price ladder: the resting sizes, the session's volume bought and sold
// there, the size added, pulled (taken away with no trade there) and consumed (by trades
// there) over the last 10 s, whether hidden size showed there in that time, and the
// exchanges making up each side's size, largest first.
struct PriceLadderRowPayload {
  double price = 0.0;
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  std::int64_t buy = 0;
  std::int64_t sell = 0;
  std::int64_t added = 0;
  std::int64_t pulled = 0;
  std::int64_t consumed = 0;
  bool refill = false;
  std::vector<std::pair<std::string, std::int64_t>> bid_exchanges;
  std::vector<std::pair<std::string, std::int64_t>> ask_exchanges;
};
BOOST_DESCRIBE_STRUCT(PriceLadderRowPayload, (),
                      (price, bid, ask, buy, sell, added, pulled, consumed, refill, bid_exchanges, ask_exchanges))

// A trade that went beyond the size shown on the side it hit, as its "trade-update" named it.
struct RefillPrintPayload {
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};
BOOST_DESCRIBE_STRUCT(RefillPrintPayload, (), (time, price, size, exchange))

// The price ladder around the prices in view, at most every 100 ms while it is shown: every
// price from `low` to `high` that has no row is empty (both null while the book and the
// tape are); the touch and the last trade's price; the trades since the last event that hit
// hidden size.
struct PriceLadderPayload {
  static constexpr std::string_view kName = "price-ladder";
  std::optional<double> low;
  std::optional<double> high;
  std::vector<PriceLadderRowPayload> rows;  // highest price first
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::optional<double> last_price;
  std::vector<RefillPrintPayload> refill_prints;
};
BOOST_DESCRIBE_STRUCT(PriceLadderPayload, (), (low, high, rows, best_bid, best_ask, last_price, refill_prints))

// A row writes about 90 bytes and 20 per exchange.
inline std::size_t json_size_hint(const PriceLadderPayload& payload) { return 256 + 160 * payload.rows.size(); }

// Every event the host can send.
using HostEvents = std::tuple<DepthUpdatePayload, TradeUpdatePayload, ConnectionStatusPayload, CompanyInfoPayload,
                              LuldUpdatePayload, LuldConnectionStatusPayload, FeedHealthPayload,
                              RecordingStatusPayload, TradeSidePayload, VolumeProfilePayload, AlertFiredPayload,
                              AlertsChangedPayload, ReplayStatusPayload, ReplayInfoPayload, ReplayViewPayload,
                              RelayLinkPayload, TapeFilterPayload, VenueSharePayload, PriceLadderPayload,
                              LinkGroupPayload>;

template <class Payload, class Events>
inline constexpr bool kListedIn = false;
template <class Payload, class... Events>
inline constexpr bool kListedIn<Payload, std::tuple<Events...>> = (std::is_same_v<Payload, Events> || ...);

// An event of HostEvents: one the page is known to listen to (the contract test checks the
// list), so an event left out of it cannot be sent.
template <class Payload>
concept HostEvent = kListedIn<Payload, HostEvents> && requires {
  { Payload::kName } -> std::convertible_to<std::string_view>;
};

// Sends `payload` to the window's page under its event's name. Failures are ignored by
// design.
template <HostEvent Payload>
void emit_event(AppHandle& app, const Payload& payload) {
  app.emit(Payload::kName, to_json(payload));
}

}  // namespace orvalis_gui
