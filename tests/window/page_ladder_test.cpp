// The ladder across consecutive snapshots in the real program window. The page keeps its
// ladder rows from one snapshot to the next and rewrites only what changed, so each
// snapshot must still show exactly its own levels: no text left over from the previous
// one, rows added and removed as the book grows and shrinks, bands by level. Long random
// sequences of books check the patched rows against a full rebuild after every snapshot,
// and the document's mutations show that only what changed was written.
// The snapshots go to the page the way the host's events do, through the bridge's emit.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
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

// The program with no symbol: nothing connects; the snapshots come from the test alone.
WindowHarnessOptions unconnected_program(const ScratchHome& home, std::string name) {
  WindowHarnessOptions options;
  options.name = std::move(name);
  options.binary = ORVALIS_GUI_PATH;
  options.args = {"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"};
  options.home = home.path;
  return options;
}

TEST(PageLadder, EachSnapshotShowsExactlyItsOwnLevels) {
  const ScratchHome home;
  WindowHarness window(unconnected_program(home, "page-ladder"));
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();

  const std::string bar = "\u2502";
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
    const json::value shown = window.execute(kEmitAndReadLadder, json::array{json::value(snapshot(step.bids, step.asks, ++count))});
    EXPECT_EQ(shown, json::value(step.rows)) << step.what;
  }
  // Cells keep their column classes through all of it.
  EXPECT_EQ(window.execute("return Array.from(document.querySelector('#book-body tr').cells).map((c) => c.className);"),
            json::parse(R"(["bid-size","","bid-price","","ask-price","","ask-size"])"));
}

// A book that changes at random, reproducibly from its seed: levels appear and vanish, a
// side moves by a few cents, a level's exchanges come, go, change size or name (an empty
// name among them), a level loses all of them, a side or the whole book empties.
class RandomBook {
 public:
  explicit RandomBook(unsigned seed) : random_(seed) {}

  void change() {
    for (int n = pick(1, 3); n > 0; --n) change_once();
  }

  std::vector<Level> bids() const { return levels(sides_[0], true); }
  std::vector<Level> asks() const { return levels(sides_[1], false); }

 private:
  using Exchanges = std::vector<std::pair<std::string, std::int64_t>>;
  using Side = std::map<int, Exchanges>;  // by price in cents

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  Exchanges some_exchanges() {
    Exchanges exchanges;
    for (int n = pick(0, 3); n > 0; --n) exchanges.push_back(an_exchange());
    return exchanges;
  }

  std::pair<std::string, std::int64_t> an_exchange() {
    static const char* const kNames[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", ""};
    return {kNames[pick(0, std::size(kNames) - 1)], pick(1, 40) * 100};
  }

  void change_once() {
    const int which = pick(0, 1);
    Side& side = sides_[which];
    const int roll = pick(0, 99);
    if (roll < 30 || side.empty()) {  // a level appears
      if (side.size() < 50) side.emplace(which == 0 ? pick(940, 1000) : pick(1001, 1060), some_exchanges());
    } else if (roll < 50) {  // one vanishes
      side.erase(std::next(side.begin(), pick(0, static_cast<int>(side.size()) - 1)));
    } else if (roll < 60) {  // the side moves
      const int by = pick(0, 1) == 0 ? -pick(1, 3) : pick(1, 3);
      Side moved;
      for (auto& [cents, exchanges] : side) moved.emplace(cents + by, std::move(exchanges));
      side = std::move(moved);
    } else if (roll < 96) {  // a level's exchanges change
      Exchanges& exchanges = std::next(side.begin(), pick(0, static_cast<int>(side.size()) - 1))->second;
      const int how = pick(0, 4);
      if (how == 0 || exchanges.empty()) {
        exchanges.insert(exchanges.begin() + pick(0, static_cast<int>(exchanges.size())), an_exchange());
      } else if (how == 1) {
        exchanges.erase(exchanges.begin() + pick(0, static_cast<int>(exchanges.size()) - 1));
      } else if (how == 2) {
        exchanges[pick(0, static_cast<int>(exchanges.size()) - 1)].second = pick(1, 99);
      } else if (how == 3) {
        exchanges[pick(0, static_cast<int>(exchanges.size()) - 1)].first = an_exchange().first;
      } else {
        exchanges.clear();
      }
    } else if (roll < 99) {
      side.clear();
    } else {
      sides_[0].clear();
      sides_[1].clear();
    }
  }

  static std::vector<Level> levels(const Side& side, bool best_highest) {
    std::vector<Level> out;
    for (const auto& [cents, exchanges] : side) out.push_back({cents / 100.0, exchanges});
    if (best_highest) std::reverse(out.begin(), out.end());
    return out;
  }

  std::mt19937 random_;
  Side sides_[2];
};

// Emits each snapshot in turn; after each, and after each change of the depth slider that
// follows it (when one does), compares the ladder's rows with a full rebuild of what it
// must show. Returns null when all matched, else the first difference.
constexpr const char* kEmitAndCompareWithRebuild = R"js(
  const [snapshots, sliderDepths] = arguments;
  const body = document.getElementById('book-body');
  const slider = document.getElementById('depth-slider');
  let rows = 0;
  const differs = (step, bids, asks) => {
    const rebuilt = ladder.rebuild(bids, asks);
    rows += body.rows.length;
    return body.innerHTML === rebuilt.innerHTML ? null : { step, shown: body.innerHTML, rebuilt: rebuilt.innerHTML };
  };
  for (let i = 0; i < snapshots.length; i++) {
    window.__ORVALIS_HOST__.emit('depth-update', snapshots[i]);
    const p = JSON.parse(snapshots[i]);
    const difference = differs(i, p.bids, p.asks);
    if (difference) return difference;
    if (sliderDepths[i] > 0) {
      slider.value = String(sliderDepths[i]);
      slider.dispatchEvent(new Event('input'));
      const cut = differs(i + ' at depth ' + sliderDepths[i], p.bids.slice(0, sliderDepths[i]), p.asks.slice(0, sliderDepths[i]));
      if (cut) return cut;
    }
  }
  return { rows };)js";

TEST(PageLadder, PatchedRowsMatchAFullRebuildThroughRandomBooks) {
  const ScratchHome home;
  WindowHarness window(unconnected_program(home, "page-ladder-random"));
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();

  for (const unsigned seed : {1u, 2u, 3u}) {
    RandomBook book(seed);
    std::mt19937 slider(seed);
    int count = 0;
    std::int64_t rows = 0;
    for (int chunk = 0; chunk < 4; ++chunk) {
      json::array snapshots;
      json::array slider_depths;
      for (int i = 0; i < 60; ++i) {
        book.change();
        snapshots.emplace_back(snapshot(book.bids(), book.asks(), ++count));
        // Now and then the trader drags the depth slider (10 to 50) before the next snapshot.
        slider_depths.emplace_back(slider() % 8 == 0 ? static_cast<int>(10 + slider() % 41) : 0);
      }
      const json::value result =
          window.execute(kEmitAndCompareWithRebuild, json::array{std::move(snapshots), std::move(slider_depths)});
      ASSERT_TRUE(result.is_object()) << result;
      ASSERT_FALSE(result.as_object().contains("step"))
          << "seed " << seed << ", chunk " << chunk << ": the patched ladder differs from a rebuild: " << result;
      rows += result.at("rows").to_number<std::int64_t>();
    }
    // The books were not all empty: the comparison saw rows.
    EXPECT_GT(rows, 1000) << "seed " << seed;
  }
}

// Emits `arguments[0]`, then `arguments[1]`, and returns the document's mutations made by
// the second alone, as "type target" lines (target: the changed node's element).
constexpr const char* kMutationsOfSecondSnapshot = R"js(
  window.__ORVALIS_HOST__.emit('depth-update', arguments[0]);
  const observer = new MutationObserver(() => {});
  observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  window.__ORVALIS_HOST__.emit('depth-update', arguments[1]);
  const records = observer.takeRecords();
  observer.disconnect();
  return records.map((r) => {
    const element = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
    const place = element.id || element.className || element.nodeName;
    return r.type + ' ' + place;
  });)js";

TEST(PageLadder, AnEqualSnapshotWritesNothingAndAChangedSizeOnlyItsCell) {
  const ScratchHome home;
  WindowHarness window(unconnected_program(home, "page-ladder-writes"));
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();

  const std::vector<Level> bids = {{10.5, {{"NSDQ", 300}, {"ARCA", 200}}}, {10.49, {{"EDGX", 150}}}};
  const std::vector<Level> asks = {{10.51, {{"NSDQ", 400}}}, {10.52, {{"", 100}}}};
  const std::string first = snapshot(bids, asks, 7);

  EXPECT_EQ(window.execute(kMutationsOfSecondSnapshot, json::array{json::value(first), json::value(first)}),
            json::array{})
      << "the same snapshot again";

  std::vector<Level> changed_bids = bids;
  changed_bids[0].exchanges[1].second = 250;  // ARCA on the second row of the best bid
  EXPECT_EQ(window.execute(kMutationsOfSecondSnapshot,
                           json::array{json::value(first), json::value(snapshot(changed_bids, asks, 7))}),
            json::parse(R"(["characterData bid-size"])"))
      << "one size changed";
}

}  // namespace
