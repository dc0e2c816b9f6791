// Who is hitting whom, in the real program window: the volume profile in its column beside
// the chart's plot (bars read back from their canvas's pixels at the heights the chart's
// price scale gives, split by side, the POC line, the heatmap's newest column left in view),
// the delta strip, the Buy, Sell and Δ figures, the tape coloured by side with
// --tape-colors side (and by tick without it), and the chart's clock, live and recorded.
//
// The market comes from a scripted relay, so the host classifies known trades against a
// known book: with the touch at 10.50 / 10.51, 500 bought at 10.55 and 200 sold at 10.45;
// with it moved to 10.60 / 10.62, 150 sold at 10.55 and 50 inside the spread at 10.61.
// The profile is then 10.45: sell 200; 10.55: buy 500, sell 150 (the POC, and with 650 of
// 900 the whole value area); 10.61: neutral 50. Buy 500, sell 350, delta +150.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
using orvalis::testing::WebDriverError;
using orvalis::testing::WindowHarness;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

std::vector<std::string> market_scenario() {
  return {
      R"({"conn":1,"send":{"type":"snapshot","bids":[{"position":0,"price":10.5,"size":300,"exchange":"NSDQ"}],)"
      R"("asks":[{"position":0,"price":10.51,"size":400,"exchange":"NSDQ"}]}})",
      R"({"conn":1,"delay_ms":300,"send":{"type":"trade","time":"09:30:00.001","price":10.55,"size":500,"exchange":"ARCA"}})",
      R"({"conn":1,"send":{"type":"trade","time":"09:30:00.002","price":10.45,"size":200,"exchange":"IEX"}})",
      R"({"conn":1,"delay_ms":300,"send":{"type":"snapshot","bids":[{"position":0,"price":10.6,"size":300,"exchange":"NSDQ"}],)"
      R"("asks":[{"position":0,"price":10.62,"size":400,"exchange":"NSDQ"}]}})",
      R"({"conn":1,"delay_ms":300,"send":{"type":"trade","time":"09:30:01.000","price":10.55,"size":150,"exchange":"NSDQ"}})",
      R"({"conn":1,"send":{"type":"trade","time":"09:30:01.001","price":10.61,"size":50,"exchange":"EDGX"}})",
      R"({"conn":2,"send":{"type":"snapshot","bids":[{"position":0,"price":20,"size":500,"exchange":"NSDQ"}],)"
      R"("asks":[{"position":0,"price":20.01,"size":500,"exchange":"NSDQ"}]}})",
      R"({"hold":true})",
  };
}

// The runs of colour along the profile canvas's row through the level at `price` (one
// row under the price's own, which the POC line may take), across the profile's column
// from its right edge (the price axis) leftwards: [[kind, length], ...]; null before a
// frame with a price scale.
constexpr const char* kInstallRuns = R"js(
  window.__profileRuns = (price) => {
    const area = priceChart.plotArea();
    const at = area && priceChart.pixelOf(price, area.right - 1000);
    if (!at || area.columnWidth === 0) return null;
    const data = document.getElementById('chart-profile').getContext('2d')
        .getImageData(area.columnLeft, at.y + 1, area.columnWidth, 1).data;
    const kind = (i) => {
      const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
      if (a < 8) return 'none';
      if (a < 100) return 'shade';
      if (g > r + 60 && g > b + 30) return 'buy';
      if (r > g + 60 && r > b + 60) return 'sell';
      if (b > r + 60) return 'poc';
      if (Math.abs(r - g) < 24 && Math.abs(g - b) < 24) return 'neutral';
      return 'other';
    };
    const runs = [];
    for (let x = area.columnWidth - 1; x >= 0; x--) {
      const k = kind(4 * x);
      if (runs.length > 0 && runs[runs.length - 1][0] === k) runs[runs.length - 1][1]++;
      else runs.push([k, 1]);
    }
    return runs;
  };
  return true;)js";

// The pixel of the profile canvas at the row of `price` and a tenth of the way into the plot
// (well left of the bars): [r, g, b, a].
constexpr const char* kLeftOfTheBars = R"js(
  const area = priceChart.plotArea();
  const at = priceChart.pixelOf(arguments[0], area.right - 1000);
  return Array.from(document.getElementById('chart-profile').getContext('2d')
      .getImageData(Math.floor(area.width / 10), at.y, 1, 1).data);)js";

// The delta strip's pixels: green above its middle, green below, red above, red below.
constexpr const char* kStripPixels = R"js(
  const area = priceChart.plotArea();
  const data = document.getElementById('chart-delta-strip').getContext('2d')
      .getImageData(0, area.stripTop, area.width, area.stripHeight).data;
  const middle = Math.floor(area.stripHeight / 2);
  const counts = [0, 0, 0, 0];
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, a] = [data[i], data[i + 1], data[i + 3]];
    if (a < 100) continue;
    const below = Math.floor(i / 4 / area.width) > middle;
    if (g > r + 60) counts[below ? 1 : 0]++;
    else if (r > g + 60) counts[below ? 3 : 2]++;
  }
  return counts;)js";

// What the profile leaves of the plot (left of its column) in view: the rows of the profile
// canvas that draw anything there, [first, last] (the POC line's, one CSS pixel high), and
// the hues of the chart's canvas in the heatmap's newest column at the best bid and ask
// (device pixels: arguments[0] at 10.60 and arguments[1] at 10.62, with the ladder's touch
// of the second book).
constexpr const char* kPlotInView = R"js(
  const area = priceChart.plotArea();
  const data = document.getElementById('chart-profile').getContext('2d')
      .getImageData(0, 0, area.columnLeft, area.height).data;
  const rows = [];
  for (let i = 3; i < data.length; i += 4) {
    const row = Math.floor((i >> 2) / area.columnLeft);
    if (data[i] > 0 && rows[rows.length - 1] !== row) rows.push(row);
  }
  const chart = document.getElementById('chart-canvas').getContext('2d');
  const newest = area.right - area.msPerPixel / 2;
  const pixel = (price) => {
    const at = priceChart.pixelOf(price, newest);
    return at && [at.x, ...Array.from(chart.getImageData(at.x, at.y, 1, 1).data).slice(0, 3)];
  };
  return { rows, pocRow: priceChart.pixelOf(10.55, newest).y, lastColumn: area.columnLeft - 1,
           bid: pixel(10.6), ask: pixel(10.62) };)js";

// Coloured pixels left on the profile canvas.
constexpr const char* kProfilePixels = R"js(
  const canvas = document.getElementById('chart-profile');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let drawn = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
  return drawn;)js";

// The tape, newest first: [row class, price text, background of the price cell].
constexpr const char* kTape = R"js(
  return Array.from(document.querySelectorAll('#tas-body tr')).map((r) =>
      [r.className, r.cells[1].textContent, r.cells[1].className, getComputedStyle(r.cells[1]).backgroundColor]);)js";

class PageOrderFlow : public page::PageWindowTest {
 protected:
  PageOrderFlow() : PageWindowTest("page-order-flow") {}

  // The program on the scripted market, connected to ABAT at start.
  WindowHarness& open_on_market(RelaySimProcess& sim, std::vector<std::string> extra) {
    std::vector<std::string> args = {"ABAT", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim)};
    args.insert(args.end(), extra.begin(), extra.end());
    return open(std::move(args));
  }

  bool tape_has(int rows) {
    return window_->wait_until("document.querySelectorAll('#tas-body tr').length === " + std::to_string(rows), 30s);
  }

  json::value runs(double price) { return window_->execute("return __profileRuns(arguments[0]);", json::array{price}); }
};

double run_length(const json::value& runs, std::size_t i) { return runs.as_array().at(i).as_array().at(1).to_number<double>(); }
std::string run_kind(const json::value& runs, std::size_t i) {
  return std::string(runs.as_array().at(i).as_array().at(0).as_string());
}

TEST_F(PageOrderFlow, ProfileBarsAtTheirPricesSplitBySideWithThePocFiguresStripAndSideColouredTape) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string()});
  auto& window = open_on_market(sim, {"--chart", "--tape-colors", "side"});
  window.execute(kInstallRuns);

  // The figures of the session's trades, Δ coloured as it leans.
  ASSERT_TRUE(window.wait_until("document.getElementById('stat-trade-delta').textContent === '+150'", 30s))
      << text("stat-buy-volume") << " " << text("stat-sell-volume") << " " << text("stat-trade-delta");
  EXPECT_EQ(text("stat-buy-volume"), "500");
  EXPECT_EQ(text("stat-sell-volume"), "350");
  EXPECT_EQ(class_of("stat-trade-delta"), "stat-value stat-bull");
  EXPECT_EQ(class_of("stat-buy-volume"), "stat-value");

  // The last level traded is drawn: the whole profile is.
  ASSERT_TRUE(window.wait_until("(__profileRuns(10.61) || []).some((r) => r[0] === 'neutral')", 30s))
      << window.execute("return [__profileRuns(10.61), priceChart.plotArea()];");
  const double per_cent = std::abs(window.execute("return priceChart.pixelOf(10.54, priceChart.now() - 1000).y - "
                                                  "priceChart.pixelOf(10.55, priceChart.now() - 1000).y;")
                                       .to_number<double>());
  ASSERT_GE(per_cent, 4) << "levels too thin to read a bar's row";

  // The POC: bought from the right edge, then sold, in proportion; its bar is the longest.
  const json::value poc = runs(10.55);
  ASSERT_GE(poc.as_array().size(), 3u) << poc;
  EXPECT_EQ(run_kind(poc, 0), "buy") << poc;
  EXPECT_EQ(run_kind(poc, 1), "sell") << poc;
  const double longest = run_length(poc, 0) + run_length(poc, 1);
  EXPECT_GT(longest, 40) << poc;
  EXPECT_NEAR(run_length(poc, 0), longest * 500 / 650, 2) << poc;
  // Left of the bar, the value area's shade (it is the value area alone).
  EXPECT_EQ(run_kind(poc, 2), "shade") << poc;

  // Sold only at 10.45, neutral only at 10.61, each as long as its volume; nothing, not
  // even the shade, at a price that did not trade.
  const json::value sold = runs(10.45);
  EXPECT_EQ(run_kind(sold, 0), "sell") << sold;
  EXPECT_NEAR(run_length(sold, 0), longest * 200 / 650, 2) << sold;
  EXPECT_EQ(run_kind(sold, 1), "none") << sold;
  const json::value neutral = runs(10.61);
  EXPECT_EQ(run_kind(neutral, 0), "neutral") << neutral;
  EXPECT_NEAR(run_length(neutral, 0), longest * 50 / 650, 2) << neutral;
  for (const double untraded : {10.5, 10.54, 10.56}) {
    const json::value none = runs(untraded);
    EXPECT_EQ(none.as_array().size(), 1u) << untraded << ": " << none;
    EXPECT_EQ(run_kind(none, 0), "none") << untraded << ": " << none;
  }

  // The POC line runs across the plot, far left of the bars; no line at another level.
  const json::value line = window.execute(kLeftOfTheBars, json::array{10.55});
  EXPECT_GT(line.at(2).to_number<double>(), line.at(0).to_number<double>() + 60) << line;
  EXPECT_GT(line.at(3).to_number<double>(), 200) << line;
  EXPECT_EQ(window.execute(kLeftOfTheBars, json::array{10.45}).at(3), 0);

  // Over the plot the profile draws that line alone: the bars and the value area stay in
  // their column, and the heatmap's newest column shows the book as it is, bid 10.60 green
  // and ask 10.62 red.
  // (Once the book's last change is two seconds behind the newest column, which a step
  // line's join from the old touch to the new one would otherwise cross.)
  const double settled = window.execute("return performance.now();").to_number<double>() + 2000;
  ASSERT_TRUE(window.wait_until("priceChart.plotArea().right > " + std::to_string(settled), 30s));
  const json::value plot = window.execute(kPlotInView);
  const auto& rows = plot.at("rows").as_array();
  ASSERT_FALSE(rows.empty()) << plot;
  EXPECT_LE(rows.size(), 2u) << plot;
  EXPECT_LE(std::abs(rows.front().to_number<double>() - plot.at("pocRow").to_number<double>()), 1) << plot;
  for (const char* side : {"bid", "ask"}) {
    const auto& pixel = plot.at(side).as_array();
    ASSERT_EQ(pixel.size(), 4u) << plot;
    EXPECT_EQ(pixel.at(0), plot.at("lastColumn")) << side << " " << plot;
    const double r = pixel.at(1).to_number<double>(), g = pixel.at(2).to_number<double>();
    if (std::string(side) == "bid") EXPECT_GT(g, r + 60) << plot;
    else EXPECT_GT(r, g + 60) << plot;
  }

  // The running delta stayed positive (+500, +300, +150): green above the strip's middle.
  const json::value strip = window.execute(kStripPixels);
  EXPECT_GT(strip.at(0).to_number<double>(), 0) << strip;
  EXPECT_EQ(strip.at(1), 0) << strip;
  EXPECT_EQ(strip.at(2), 0) << strip;
  EXPECT_EQ(strip.at(3), 0) << strip;

  // The tape by the side that took each trade, whatever the tick said (up, down, up, up).
  ASSERT_TRUE(tape_has(4));
  const json::value tape = window.execute(kTape);
  EXPECT_EQ(tape, json::parse(R"json([
      ["tas-side-neutral", "10.61", "tas-side-neutral", "rgba(136, 136, 136, 0.22)"],
      ["tas-side-sell", "10.55", "tas-side-sell", "rgba(220, 50, 50, 0.4)"],
      ["tas-side-sell", "10.45", "tas-side-sell", "rgba(220, 50, 50, 0.4)"],
      ["tas-side-buy", "10.55", "tas-side-buy", "rgba(0, 200, 80, 0.4)"]])json"))
      << tape;
  window.screenshot("page-order-flow");

  // A new connect: a new session, nothing traded yet.
  try {
    window.invoke("connect", {{"symbol", "ABAT"}, {"depth", 15}});
  } catch (const WebDriverError&) {
    // The title changes while the driver runs the script; the outcome is checked below.
  }
  ASSERT_TRUE(sim.wait_for_line("connection 2 subscribed l2 ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(20, priceChart.now() - 1000) !== null", 30s));
  for (const char* id : {"stat-buy-volume", "stat-sell-volume", "stat-trade-delta"}) {
    EXPECT_EQ(text(id), "--") << id;
    EXPECT_EQ(class_of(id), "stat-value") << id;
  }
  EXPECT_TRUE(window.wait_until("document.getElementById('chart-profile').width > 0", 30s));
  EXPECT_EQ(window.execute(kProfilePixels), 0);
}

// Without the option the host sends no sides and the tape keeps its tick colours.
TEST_F(PageOrderFlow, WithoutTheOptionTheTapeKeepsItsTickColours) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string()});
  auto& window = open_on_market(sim, {});
  ASSERT_TRUE(tape_has(4));
  ASSERT_TRUE(window.wait_until("document.getElementById('stat-trade-delta').textContent === '+150'", 30s));
  EXPECT_EQ(window.execute(kTape), json::parse(R"json([
      ["tas-up", "10.61", "tas-up", "rgba(0, 200, 80, 0.4)"],
      ["tas-up", "10.55", "tas-up", "rgba(0, 200, 80, 0.4)"],
      ["tas-down", "10.45", "tas-down", "rgba(220, 50, 50, 0.4)"],
      ["tas-flat", "10.55", "tas-flat", "rgba(0, 0, 0, 0)"]])json"));
}

// Each side colours the trade it follows, however the tape's batches fall between them: a
// depth snapshot puts waiting trades on the tape at once, even between a trade and its
// side; a trade whose side never came (the next trade came first) is neutral.
TEST_F(PageOrderFlow, EachSideColoursItsOwnTradeAcrossBatches) {
  open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld", "--tape-colors",
        "side"});
  // The tape waits for the host's preferences before it shows anything.
  ASSERT_TRUE(window_->wait_until("preferencesLoaded === true", 30s));
  constexpr const char* kEmit = R"js(
    const trade = (time, price) => JSON.stringify({ time, price, size: 100, exchange: 'NSDQ' });
    const side = (s) => JSON.stringify({ side: s });
    const snapshot = JSON.stringify({ bids: [], asks: [], spread: null, best_bid: null, best_ask: null,
        update_count: 1, pressure: 1, pressure_z: null, cumulative_delta: 0, upticks: 0, downticks: 0,
        total_volume: 0, vwap: 0 });
    const host = window.__ORVALIS_HOST__;
    host.emit('trade-update', trade('09:30:00.001', 10));
    host.emit('trade-side', side('sell'));
    host.emit('trade-update', trade('09:30:00.002', 10.01));
    host.emit('depth-update', snapshot);  // the tape is brought up to date here
    host.emit('trade-side', side('buy'));
    host.emit('trade-update', trade('09:30:00.003', 10.02));
    host.emit('trade-update', trade('09:30:00.004', 10.01));
    host.emit('trade-side', side('sell'));
    return Array.from(document.querySelectorAll('#tas-body tr')).map((r) => r.className);)js";
  const json::value at_once = window_->execute(kEmit);
  // The snapshot showed the first trade; the second waited for its side.
  EXPECT_EQ(at_once, json::parse(R"(["tas-side-sell"])"));
  ASSERT_TRUE(tape_has(4));
  EXPECT_EQ(window_->execute("return Array.from(document.querySelectorAll('#tas-body tr')).map((r) => "
                             "[r.cells[0].textContent, r.className]);"),
            json::parse(R"([["09:30:00.004", "tas-side-sell"], ["09:30:00.003", "tas-side-neutral"],
                            ["09:30:00.002", "tas-side-buy"], ["09:30:00.001", "tas-side-sell"]])"));
}

// The chart's time axis and crosshair read the relay's clock once the trades' times are
// clock times: the latest trade's time, moved on from when it arrived. Other texts leave
// the computer's clock. On a recorded clock (a replay's) the same holds, from the recorded
// time of the latest trade; a history loaded in place (a seek) reads only its own trades.
TEST_F(PageOrderFlow, TheChartReadsTheTradesClock) {
  open({"--chart", "--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"});

  // Which texts are clock times, and the time of day they give.
  const json::value read = window_->execute(R"js(
    return ['09:30:00', '09:30:00.250', '9:05:07.5', ' 23:59:59.999 ', '00:00:00', '24:00:00', '09:60:00',
            '09:30', '2024-05-02 09:30:00', '2024-05-02T09:30:00Z', '1714642200000', '', '09:30:00.', null]
        .map(chartTimeOfDay);)js");
  EXPECT_EQ(read, json::parse(R"([34200000, 34200250, 32707500, 86399999, 0,
                                  null, null, null, null, null, null, null, null, null])"));

  // A trade at a time of day far from the computer's: the crosshair reads it, moved on by
  // the time since, one minute before it arrived reads a minute earlier.
  ASSERT_TRUE(window_->wait_until("!document.getElementById('chart-panel').hidden", 30s));
  const auto crosshair_at = [&](double seconds_before) {
    return page::crosshair_time_at(*window_, "priceChart.pixelOf(10, window.__tradeAt - arguments[0] * 1000)",
                                   json::array{seconds_before});
  };
  // Seven hours and a bit from the local clock, so the two can never be confused.
  const json::value relay = window_->execute(R"js(
    const local = new Date();
    const day = ((local.getHours() * 60 + local.getMinutes()) * 60 + local.getSeconds()) * 1000;
    const relay = (day + 7 * 3600000 + 17 * 60000) % 86400000;
    const text = (ms) => [3600000, 60000, 1000].map((unit, i) =>
        String(Math.floor(ms / unit) % (i === 0 ? 24 : 60)).padStart(2, '0')).join(':');
    const level = (price) => ({ price, total_size: 100, exchanges: [['NSDQ', 100]] });
    window.__ORVALIS_HOST__.emit('depth-update', JSON.stringify({ bids: [level(10)], asks: [level(10.01)],
        spread: 0.01, best_bid: 10, best_ask: 10.01, update_count: 1, pressure: 1, pressure_z: null,
        cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 }));
    window.__tradeAt = performance.now();
    window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: text(relay) + '.000', price: 10, size: 100,
                                                                  exchange: 'NSDQ' }));
    return [text(relay), text(relay - 60000)];)js");
  ASSERT_TRUE(window_->wait_until("priceChart.pixelOf(10, window.__tradeAt - 60000) !== null", 30s));
  // The pointer lands within a pixel (under half a second) of the time asked for.
  const auto near = [](const std::string& seen, const json::value& expected) {
    const auto seconds = [](const std::string& text) {
      int h = -1, m = -1, s = -1;
      return std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? (h * 60 + m) * 60 + s : -100000;
    };
    const int apart = std::abs(seconds(seen) - seconds(std::string(expected.as_string())));
    return std::min(apart, 86400 - apart) <= 2;
  };
  const std::string first = crosshair_at(60);
  EXPECT_TRUE(near(first, relay.at(1))) << first << " " << relay;

  // A trade whose time is no clock time leaves the relay's clock in place.
  window_->execute(R"js(
    window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: '', price: 10, size: 100, exchange: '' }));
    return true;)js");
  const std::string again = crosshair_at(60);
  EXPECT_TRUE(near(again, relay.at(1))) << again << " " << relay;

  // A recorded clock, hours away from both: it places the data, and until a trade tells
  // the relay's clock the axis reads it (not the relay's clock learnt on the page's).
  const json::value recorded = window_->execute(R"js(
    const shift = 3 * 3600000 + 41 * 60000;
    priceChart.setClock(() => performance.now() - shift, () => 1);
    const level = (price) => ({ price, total_size: 100, exchanges: [['NSDQ', 100]] });
    window.__ORVALIS_HOST__.emit('depth-update', JSON.stringify({ bids: [level(10)], asks: [level(10.01)],
        spread: 0.01, best_bid: 10, best_ask: 10.01, update_count: 1, pressure: 1, pressure_z: null,
        cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 }));
    window.__tradeAt = priceChart.now();
    return chartClock(window.__tradeAt - 60000, true);)js");
  ASSERT_TRUE(window_->wait_until("priceChart.pixelOf(10, window.__tradeAt - 60000) !== null", 30s));
  const std::string on_recorded = crosshair_at(60);
  EXPECT_TRUE(near(on_recorded, recorded)) << on_recorded << " " << recorded;

  // A trade with a clock time on the recorded clock: the axis reads that clock, counted
  // from where the trade was placed.
  window_->execute(R"js(
    window.__tradeAt = priceChart.now();
    window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: '01:02:03', price: 10, size: 100, exchange: '' }));
    return true;)js");
  ASSERT_TRUE(window_->wait_until("priceChart.pixelOf(10, window.__tradeAt - 60000) !== null", 30s));
  const std::string replayed = crosshair_at(60);
  EXPECT_TRUE(near(replayed, json::value("01:01:03"))) << replayed;

  // A history loaded in place reads the clock of its own latest trade with a clock time,
  // and without one the recorded clock: never the clock of the history before.
  const auto load = [&](const json::value& texts) {
    window_->execute(R"js(
      const now = priceChart.now();
      window.__tradeAt = now;
      const snapshot = { time: now - 200000, bids: [[10, 100]], asks: [[10.01, 100]], best_bid: 10, best_ask: 10.01 };
      priceChart.loadHistory([snapshot], arguments[0].map((text, i) =>
          ({ time: now - 1000 * (arguments[0].length - i), price: 10, size: 100, timeText: text })));
      return true;)js",
                     json::array{texts});
    window_->wait_until("priceChart.pixelOf(10, window.__tradeAt - 60000) !== null", 30s);
  };
  // The latest with a clock time is two seconds before now: a minute before now reads 58 s
  // before it.
  load(json::array{"15:00:00", "15:30:01", "not a time"});
  const std::string loaded = crosshair_at(60);
  EXPECT_TRUE(near(loaded, json::value("15:29:03"))) << loaded;
  load(json::array{"", nullptr});
  const std::string reloaded = crosshair_at(60);
  const json::value recorded_again = window_->execute("return chartClock(window.__tradeAt - 60000, true);");
  EXPECT_TRUE(near(reloaded, recorded_again)) << reloaded << " " << recorded_again;
}

}  // namespace
