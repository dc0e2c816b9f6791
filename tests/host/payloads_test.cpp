// The JSON text of the event payloads and command results, and one snapshot as the depth
// task builds it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contract/depth_snapshot.hpp"
#include "contract/events.hpp"
#include "contract/results.hpp"

namespace orvalis_gui {
namespace {

using orvalis::book::AggregatedLevel;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;

// Compares the whole text, so key order, spacing and number style are all pinned. The fields left
// unset here show their defaults: asks becomes an empty array and pressure_z becomes null.
TEST(Payloads, DepthUpdateKeepsFieldOrderAndWritesAbsentValuesAsNull) {
  DepthUpdatePayload p;
  p.bids = {AggregatedLevel{10.5, 300, {{"NSDQ", 200}, {"", 100}}}};
  p.spread = 0.25;
  p.best_bid = 10.5;
  p.best_ask = 10.75;
  // The largest 64-bit unsigned value. A detour through double would round it to
  // 18446744073709551616, so the digits prove that the count is written as an integer.
  p.update_count = 18446744073709551615ull;
  // A whole double loses its fraction in the text: 1.0 is written as 1, and 1234567.0 below as
  // 1234567.
  p.pressure = 1.0;
  p.cumulative_delta = -0.1;
  p.upticks = 3;
  p.downticks = 4294967295u;
  p.total_volume = 1234567.0;
  p.vwap = 10.123456789;
  EXPECT_EQ(to_json(p),
            R"({"bids":[{"price":10.5,"total_size":300,"exchanges":[["NSDQ",200],["",100]]}],"asks":[],)"
            R"("spread":0.25,"best_bid":10.5,"best_ask":10.75,"update_count":18446744073709551615,)"
            R"("pressure":1,"pressure_z":null,"cumulative_delta":-0.1,"upticks":3,"downticks":4294967295,)"
            R"("total_volume":1234567,"vwap":10.123456789})");
}

// JSON has no literal for infinity or NaN, so a plain number print would give text that a parser
// rejects. Such values share null with absent ones, and a reader cannot tell the two apart.
TEST(Payloads, NonFiniteDoublesAreNull) {
  DepthUpdatePayload p;
  p.pressure = std::numeric_limits<double>::infinity();
  p.pressure_z = std::nan("");
  p.cumulative_delta = -std::numeric_limits<double>::infinity();
  p.vwap = 1e21;  // large but finite: still a plain decimal
  const std::string text = to_json(p);
  EXPECT_NE(text.find(R"("pressure":null,"pressure_z":null,"cumulative_delta":null)"), std::string::npos) << text;
  // The closing brace in the search text matters: it shows that the digits end there, with no
  // fraction or exponent, and that vwap is the last key.
  EXPECT_NE(text.find(R"("vwap":1000000000000000000000})"), std::string::npos) << text;

  EXPECT_EQ(to_json(TradeUpdatePayload{"t", std::nan(""), 1, "X"}), R"({"time":"t","price":null,"size":1,"exchange":"X"})");
}

TEST(Payloads, TheSmallRecords) {
  EXPECT_EQ(to_json(TradeUpdatePayload{"09:30:00.123", 10.01, 100, ""}),
            R"({"time":"09:30:00.123","price":10.01,"size":100,"exchange":""})");
  EXPECT_EQ(to_json(ConnectionStatusPayload{true, "ABAT", 10}), R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  // An absent symbol is null, while an empty string stays "" as in the trade above. The negative
  // row count passes through unchanged.
  EXPECT_EQ(to_json(ConnectionStatusPayload{false, std::nullopt, -1}),
            R"({"connected":false,"symbol":null,"ibkr_rows":-1})");
  EXPECT_EQ(to_json(CompanyInfoPayload{"Caf\xC3\xA9 \"Co\"", "Tech", ""}),
            R"({"long_name":"Caf)" "\xC3\xA9" R"( \"Co\"","industry":"Tech","category":""})");
  EXPECT_EQ(to_json(StatePayload{std::nullopt, false, 15, 10, std::nullopt, true, false}),
            R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  EXPECT_EQ(to_json(StatePayload{"X", true, 40, 5, CompanyInfoPayload{"L", "I", "C"}, false, true}),
            R"({"symbol":"X","connected":true,"depth":40,"ibkr_rows":5,)"
            R"("company_info":{"long_name":"L","industry":"I","category":"C"},"stats_visible":false,"always_on_top":true})");
  EXPECT_EQ(to_json(SettingsPayload{"ws://r", "", "ws://l"}), R"({"remote":"ws://r","api_key":"","luld_ws_url":"ws://l"})");
}

// Each row is an Insert, so a test builds its book purely by adding rows.
DepthUpdate row(std::int32_t position, Side side, double price, std::int64_t size, std::string exchange) {
  return DepthUpdate{position, DepthOperation::Insert, side, price, size, std::move(exchange)};
}

TEST(DepthSnapshot, EmptyBookGivesEmptySidesNullPricesAndNeutralPressure) {
  orvalis::metrics::MetricsTracker tracker;
  BookView view = view_book(L2Book("X"), 10);
  // The sizes and the best bid are read before the view is moved into the payload on the next
  // statement; swapping the two would read a moved-from view.
  const auto stats = tracker.update(visible_size(view.bids), visible_size(view.asks), view.best_bid);
  EXPECT_EQ(to_json(make_depth_payload(std::move(view), stats, 0.0, 0.0)),
            R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,)"
            R"("pressure":1,"pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,)"
            R"("total_volume":0,"vwap":0})");
}

TEST(DepthSnapshot, CutsToDepthAndSumsOnlyTheVisibleLevels) {
  L2Book book("X");
  // Twelve levels a side, two more than the depth asked for below. Bid sizes grow away from the
  // touch, 10 at 100.0 up to 120 at 89.0, so a sum over the wrong levels gives a different total.
  for (int i = 0; i < 12; ++i) {
    book.apply(row(i, Side::Bid, 100.0 - i, 10 * (i + 1), "B"));
    book.apply(row(i, Side::Ask, 101.0 + i, 1, "A"));
  }
  // Same price but another exchange and an unused position: the best level grows from 10 to 15 and
  // the number of levels stays the same. It still counts as an update, which makes 12 + 12 + 1 =
  // 25.
  book.apply(row(20, Side::Bid, 100.0, 5, "C"));  // joins the best bid level
  const BookView view = view_book(book, 10);
  ASSERT_EQ(view.bids.size(), 10u);
  ASSERT_EQ(view.asks.size(), 10u);
  EXPECT_EQ(view.bids.front().price, 100.0);
  EXPECT_EQ(view.bids.front().total_size, 15);
  EXPECT_EQ(view.asks.front().price, 101.0);
  EXPECT_EQ(view.best_bid, 100.0);
  EXPECT_EQ(view.best_ask, 101.0);
  EXPECT_EQ(view.update_count, 25u);
  // Bids 10..100 for the ten visible levels plus the 5 that joined; not the two hidden levels.
  EXPECT_EQ(visible_size(view.bids), 5 + 10 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10));
  // Ten visible asks of size 1; counting the hidden two would give 12.
  EXPECT_EQ(visible_size(view.asks), 10);

  // The last two arguments come back as total_volume and vwap, and the spread is 101.0 - 100.0.
  const auto payload = make_depth_payload(view, orvalis::metrics::MetricsSnapshot{}, 5.0, 6.0);
  EXPECT_EQ(payload.spread, 1.0);
  EXPECT_EQ(payload.total_volume, 5.0);
  EXPECT_EQ(payload.vwap, 6.0);
}

// A spread needs both sides. With no ask it is absent, not zero or the bid itself.
TEST(DepthSnapshot, OneSidedBookHasNoSpread) {
  L2Book book("X");
  book.apply(row(0, Side::Bid, 9.99, 100, "N"));
  const auto payload = make_depth_payload(view_book(book, 10), orvalis::metrics::MetricsSnapshot{}, 0, 0);
  EXPECT_EQ(payload.best_bid, 9.99);
  EXPECT_EQ(payload.best_ask, std::nullopt);
  EXPECT_EQ(payload.spread, std::nullopt);
}

// Signed overflow is undefined in C++, so the sum must be clamped before it passes the maximum.
// Here max + 1 stays at max.
TEST(DepthSnapshot, VisibleSizeSaturatesInsteadOfWrapping) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(visible_size({AggregatedLevel{1, max, {}}, AggregatedLevel{2, 1, {}}}), max);
}

}  // namespace
}  // namespace orvalis_gui
