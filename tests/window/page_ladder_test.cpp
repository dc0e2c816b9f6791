// The ladder across consecutive snapshots in the real program window. The page keeps its
// ladder rows from one snapshot to the next and rewrites only what changed, so each
// snapshot must still show exactly its own levels: no text left over from the previous
// one, rows added and removed as the book grows and shrinks, bands by level.
// The snapshots go to the page the way the host's events do, through the bridge's emit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "page_session.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::WindowHarness;
using orvalis::testing::WindowHarnessOptions;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// One price level on one side of the book. The exchanges are listed in the order their rows should
// appear. An empty list is allowed and stands for a level that has a price but no sizes.
struct Level {
  double price;
  std::vector<std::pair<std::string, std::int64_t>> exchanges;
};

// The total is summed here from the per-exchange sizes, so the two can't disagree: 300, 200 and
// 100 give a total_size of 600.
json::value level_json(const Level& level) {
  json::array exchanges;
  std::int64_t total = 0;
  for (const auto& [name, size] : level.exchanges) {
    // Each entry is a two-element array of name and size, not an object, and an empty name is
    // passed on as it is.
    exchanges.push_back(json::array{json::value(name), json::value(size)});
    total += size;
  }
  return json::object{{"price", level.price}, {"total_size", total}, {"exchanges", std::move(exchanges)}};
}

// A "depth-update" payload in the host's shape (statistics left at their start values).
std::string snapshot(const std::vector<Level>& bids, const std::vector<Level>& asks, int count) {
  json::array bid_levels;
  json::array ask_levels;
  for (const auto& level : bids) bid_levels.push_back(level_json(level));
  for (const auto& level : asks) ask_levels.push_back(level_json(level));
  // The best price is read from the front, so callers must list each side best level first. An
  // empty side gives null instead of a price, and the spread is null unless both sides have a
  // level.
  const json::value best_bid = bids.empty() ? json::value(nullptr) : json::value(bids.front().price);
  const json::value best_ask = asks.empty() ? json::value(nullptr) : json::value(asks.front().price);
  const json::value spread =
      bids.empty() || asks.empty() ? json::value(nullptr) : json::value(asks.front().price - bids.front().price);
  return json::serialize(json::object{{"bids", std::move(bid_levels)},
                                      {"asks", std::move(ask_levels)},
                                      {"spread", spread},
                                      {"best_bid", best_bid},
                                      {"best_ask", best_ask},
                                      {"update_count", count},
                                      {"pressure", 1},
                                      {"pressure_z", nullptr},
                                      {"cumulative_delta", 0},
                                      {"upticks", 0},
                                      {"downticks", 0},
                                      {"total_volume", 0},
                                      {"vwap", 0}});
}

// Takes the snapshot as JSON text and returns one array per table row: the row's class, then the
// text of its cells. Emitting and reading share one script with no wait between them, so the page
// must have redrawn by the time emit returns.
constexpr const char* kEmitAndReadLadder = R"js(
  window.__ORVALIS_HOST__.emit('depth-update', arguments[0]);
  return Array.from(document.querySelectorAll('#book-body tr')).map((r) =>
      [r.className].concat(Array.from(r.cells).map((c) => c.textContent)));)js";

// The program's HOME for one test, removed afterwards.
struct ScratchHome {
  std::filesystem::path path = page::fresh_temp_dir("orvalis-ladder");
  ~ScratchHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TEST(PageLadder, EachSnapshotShowsExactlyItsOwnLevels) {
  // Declared before the window so that it is destroyed after it: the directory outlives the
  // program using it.
  const ScratchHome home;
  WindowHarnessOptions options;
  options.name = "page-ladder";
  options.binary = ORVALIS_GUI_PATH;
  // No symbol: nothing connects; the snapshots come from the test alone.
  options.args = {"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"};
  options.home = home.path;
  WindowHarness window(std::move(options));
  // The script calls the page's bridge object directly, so nothing may be emitted before the page
  // is ready.
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();

  const std::string bar = "\u2502";
  // Builds an expected row in the shape the script returns: class, three bid texts, the bar, three
  // ask texts. Bids read size, name, price and asks the reverse. All are strings, since they are
  // compared with cell text.
  const auto row = [&](int band, std::vector<std::string> bid, std::vector<std::string> ask) {
    json::array cells{json::value("price-color-" + std::to_string(band))};
    for (auto& text : bid) cells.emplace_back(text);
    cells.emplace_back(bar);
    for (auto& text : ask) cells.emplace_back(text);
    return json::value(std::move(cells));
  };
  const std::vector<std::string> none = {"", "", ""};

  struct Step {
    const char* what;
    std::vector<Level> bids, asks;
    json::array rows;
  };
  // The order matters, because each step starts from the rows the previous one left: the table
  // goes through 5, 3, 0, 7 and 5 rows. A level takes as many rows as its busier side, so three
  // bids against one ask make three rows, with the price on the first only. An unnamed exchange
  // shows as L1, prices below 1 show four decimals, and bands repeat after six levels.
  const std::vector<Step> steps = {
      {"a busy first level on each side",
       {{10.5, {{"NSDQ", 300}, {"ARCA", 200}, {"", 100}}}, {10.49, {{"EDGX", 150}}}},
       {{10.51, {{"NSDQ", 400}}}, {10.52, {{"ARCA", 100}, {"IEX", 50}}}},
       {row(0, {"300", "NSDQ", "10.50"}, {"10.51", "NSDQ", "400"}), row(0, {"200", "ARCA", ""}, none),
        row(0, {"100", "L1", ""}, none), row(1, {"150", "EDGX", "10.49"}, {"10.52", "ARCA", "100"}),
        row(1, none, {"", "IEX", "50"})}},
      {"fewer rows, the asks gone, the second level busier",
       {{10.5, {{"NSDQ", 300}}}, {10.49, {{"EDGX", 150}, {"BATS", 20}}}},
       {},
       {row(0, {"300", "NSDQ", "10.50"}, none), row(1, {"150", "EDGX", "10.49"}, none),
        row(1, {"20", "BATS", ""}, none)}},
      {"an empty book", {}, {}, {}},
      {"seven levels, the seventh back on the first band",
       {{1, {{"A", 1}}}, {0.99, {{"B", 2}}}, {0.98, {{"C", 3}}}, {0.97, {}}, {0.96, {{"E", 5}}}, {0.95, {{"F", 6}}},
        {0.94, {{"G", 7}}}},
       {{1.01, {{"H", 8}}}},
       {row(0, {"1", "A", "1.00"}, {"1.01", "H", "8"}), row(1, {"2", "B", "0.9900"}, none),
        row(2, {"3", "C", "0.9800"}, none), row(3, {"", "", "0.9700"}, none), row(4, {"5", "E", "0.9600"}, none),
        row(5, {"6", "F", "0.9500"}, none), row(0, {"7", "G", "0.9400"}, none)}},
      {"the first snapshot again, after all of that",
       {{10.5, {{"NSDQ", 300}, {"ARCA", 200}, {"", 100}}}, {10.49, {{"EDGX", 150}}}},
       {{10.51, {{"NSDQ", 400}}}, {10.52, {{"ARCA", 100}, {"IEX", 50}}}},
       {row(0, {"300", "NSDQ", "10.50"}, {"10.51", "NSDQ", "400"}), row(0, {"200", "ARCA", ""}, none),
        row(0, {"100", "L1", ""}, none), row(1, {"150", "EDGX", "10.49"}, {"10.52", "ARCA", "100"}),
        row(1, none, {"", "IEX", "50"})}},
  };

  int count = 0;
  for (const auto& step : steps) {
    // The count goes up before each use, so the snapshots carry 1 to 5. A mismatch doesn't stop
    // the loop, and the step's description tells which snapshot failed.
    const json::value shown = window.execute(kEmitAndReadLadder, json::array{json::value(snapshot(step.bids, step.asks, ++count))});
    EXPECT_EQ(shown, json::value(step.rows)) << step.what;
  }
  // Cells keep their column classes through all of it.
  EXPECT_EQ(window.execute("return Array.from(document.querySelector('#book-body tr').cells).map((c) => c.className);"),
            json::parse(R"(["bid-size","","bid-price","","ask-price","","ask-size"])"));
}

}  // namespace
