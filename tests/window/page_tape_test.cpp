// The Time & Sales tape in the real program window. Trades reach the tape in batches (at
// most 100 ms apart, or together with the next depth snapshot); after each batch the tape
// must be exactly what handling each trade in arrival order gives: newest first, at most
// 200 rows, each row coloured against the trade before it, across batches too.
// The trades go to the page the way the host's events do, through the bridge's emit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"

namespace {

namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

struct Trade {
  std::string time;
  long cents;  // the price in cents
  std::int64_t size;
  std::string exchange;
};

// Prices wander up and down and sometimes repeat, so all three colours occur; a few are
// below a dollar (four decimals) and some trades name no exchange.
std::vector<Trade> trades(int count) {
  static const int walk[] = {0, 1, 1, -1, 2, 0, -2, -1, 3, 0, -3, 1};
  static const char* const exchanges[] = {"NSDQ", "ARCA", "", "IEX"};
  std::vector<Trade> list;
  for (int n = 0; n < count; ++n) {
    char time[16];
    std::snprintf(time, sizeof time, "09:30:%02d.%03d", n / 1000, n % 1000);
    const long cents = n % 50 == 49 ? 50 : 2500 + walk[n % 12] + (n / 12) % 5;
    list.push_back({time, cents, 100 + n, exchanges[n % 4]});
  }
  return list;
}

std::string payload(const Trade& t) {
  return json::serialize(json::object{{"time", t.time},
                                      {"price", static_cast<double>(t.cents) / 100.0},
                                      {"size", t.size},
                                      {"exchange", t.exchange}});
}

std::string price_text(long cents) {
  char text[32];
  if (cents >= 100) {
    std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  } else {
    std::snprintf(text, sizeof text, "0.%02ld00", cents);
  }
  return text;
}

// The tape after the first `handled` trades, each handled on arrival: one row per trade,
// newest first, the oldest beyond 200 gone; [row class, 4 texts, 4 cell classes].
json::array expected_tape(const std::vector<Trade>& list, std::size_t handled) {
  std::vector<std::string> classes;
  for (std::size_t i = 0; i < handled; ++i) {
    const long before = i == 0 ? list[i].cents : list[i - 1].cents;
    classes.push_back(list[i].cents == before ? "tas-flat" : list[i].cents > before ? "tas-up" : "tas-down");
  }
  json::array rows;
  for (std::size_t i = handled; i > 0 && rows.size() < 200; --i) {
    const Trade& t = list[i - 1];
    const std::string& c = classes[i - 1];
    rows.push_back(json::array{json::value(c), json::value(t.time), json::value(price_text(t.cents)),
                               json::value(std::to_string(t.size)), json::value(t.exchange), json::value(""),
                               json::value(c), json::value(c), json::value("")});
  }
  return rows;
}

// Emits the trades in one go, as one delivery from the host would, then (when given) a
// depth snapshot; returns the tape as it stands right after.
constexpr const char* kEmit = R"js(
  const [trades, snapshot] = arguments;
  for (const text of trades) window.__ORVALIS_HOST__.emit('trade-update', text);
  if (snapshot) window.__ORVALIS_HOST__.emit('depth-update', snapshot);
  return Array.from(document.querySelectorAll('#tas-body tr')).map((r) =>
      [r.className].concat(Array.from(r.cells).map((c) => c.textContent), Array.from(r.cells).map((c) => c.className)));)js";

constexpr const char* kTape = R"js(
  return Array.from(document.querySelectorAll('#tas-body tr')).map((r) =>
      [r.className].concat(Array.from(r.cells).map((c) => c.textContent), Array.from(r.cells).map((c) => c.className)));)js";

constexpr const char* kEmptySnapshot =
    R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":1,"pressure":1,)"
    R"("pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,"total_volume":0,"vwap":0})";

class PageTape : public page::PageWindowTest {
 protected:
  PageTape() : PageWindowTest("page-tape") {}

  // Emits trades [from, to) and, when `with_snapshot`, a depth snapshot after them.
  json::value emit(const std::vector<Trade>& list, std::size_t from, std::size_t to, bool with_snapshot) {
    json::array texts;
    for (std::size_t i = from; i < to; ++i) texts.emplace_back(payload(list[i]));
    return window_->execute(kEmit, json::array{std::move(texts), with_snapshot ? json::value(kEmptySnapshot) : nullptr});
  }

  bool tape_tops_with(const Trade& t) {
    return window_->wait_until("(document.querySelector('#tas-body tr') || {}).textContent === '" + t.time +
                                   price_text(t.cents) + std::to_string(t.size) + t.exchange + "'",
                               30s);
  }
};

TEST_F(PageTape, EachBatchShowsWhatHandlingEveryTradeInTurnGives) {
  // No symbol and a closed loopback port: nothing connects, the trades come from here.
  open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"});
  const std::vector<Trade> list = trades(330);

  // A burst that overfills the tape, put there by the batch timer.
  emit(list, 0, 230, false);
  ASSERT_TRUE(tape_tops_with(list[229]));
  EXPECT_EQ(window_->execute(kTape), json::value(expected_tape(list, 230)));

  // A few more, coloured against the previous batch's last trade.
  emit(list, 230, 233, false);
  ASSERT_TRUE(tape_tops_with(list[232]));
  EXPECT_EQ(window_->execute(kTape), json::value(expected_tape(list, 233)));

  // Trades followed by a depth snapshot reach the tape with the snapshot, at once.
  EXPECT_EQ(emit(list, 233, 330, true), json::value(expected_tape(list, 330)));
}

// Prints of at least --large-print shares are marked on the tape: bold, on a brighter band of
// their up, down or flat colour. The limit is the host's, read once by the page at start.
TEST_F(PageTape, PrintsFromTheLargePrintSizeOnAreMarkedBoldOnABrighterBand) {
  open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld",
        "--large-print", "500"});
  const std::vector<Trade> list = {{"09:30:00.001", 1000, 499, "NSDQ"},    // below: flat
                                   {"09:30:00.002", 1001, 500, "NSDQ"},    // at: up, large
                                   {"09:30:00.003", 1000, 501, "ARCA"},    // above: down, large
                                   {"09:30:00.004", 1000, 100000, "IEX"},  // far above: flat, large
                                   {"09:30:00.005", 1002, 100, "IEX"}};    // below: up
  emit(list, 0, list.size(), true);
  ASSERT_TRUE(tape_tops_with(list.back()));

  constexpr const char* kRows = R"js(
    return Array.from(document.querySelectorAll('#tas-body tr')).map((r) => {
      const cell = getComputedStyle(r.cells[1]);
      return [r.className, cell.fontWeight, cell.backgroundColor];
    });)js";
  const json::array rows = window_->execute(kRows).as_array();
  ASSERT_EQ(rows.size(), 5u);
  const auto row = [&](std::size_t trade) { return rows[list.size() - 1 - trade].as_array(); };
  EXPECT_EQ(row(0)[0], json::value("tas-flat"));
  EXPECT_EQ(row(1)[0], json::value("tas-up tas-large"));
  EXPECT_EQ(row(2)[0], json::value("tas-down tas-large"));
  EXPECT_EQ(row(3)[0], json::value("tas-flat tas-large"));
  EXPECT_EQ(row(4)[0], json::value("tas-up"));
  for (std::size_t large : {1u, 2u, 3u}) EXPECT_EQ(row(large)[1], json::value("700")) << large;
  for (std::size_t normal : {0u, 4u}) EXPECT_EQ(row(normal)[1], json::value("400")) << normal;
  // Brighter bands of the direction's own colour: an up print's band is stronger green.
  EXPECT_EQ(row(4)[2], json::value("rgba(0, 200, 80, 0.4)"));
  EXPECT_EQ(row(1)[2], json::value("rgba(0, 200, 80, 0.6)"));
  EXPECT_EQ(row(2)[2], json::value("rgba(220, 50, 50, 0.78)"));
  EXPECT_NE(row(3)[2], row(0)[2]);
  // A six-digit large print shows whole in its size column.
  const json::value cut = window_->execute(R"js(
    const cell = document.querySelector('#tas-body tr:nth-child(2)').cells[2];
    return [cell.textContent, cell.scrollWidth <= cell.clientWidth];)js");
  EXPECT_EQ(cut, json::parse(R"(["100000",true])"));
  window_->screenshot("page-tape-large-prints");
}

}  // namespace
