// The price chart in the real program window. What it draws is read back from the canvas's
// pixels at the places where a known bid level, ask level, trade and LULD band must be,
// found through the chart's pixelOf (price and page time to a device pixel of the frame on
// screen), and told apart by hue: the ladder's bid and ask colours, the tape's colours for
// trades, the large-print outline, the band's translucent red, the dark background. The
// crosshair follows a real pointer moved over the canvas through WebDriver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"
#include "x11_windows.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
using orvalis::testing::WebDriverError;
using orvalis::testing::WindowHarness;
namespace page = orvalis::testing::page;
namespace keys = orvalis::testing::keys;
namespace json = boost::json;
using namespace std::chrono_literals;

// What a pixel shows, by its colour.
enum class Hue { Background, Bid, Ask, Flat, Band, Other };

const char* name(Hue hue) {
  switch (hue) {
    case Hue::Background: return "background";
    case Hue::Bid: return "bid";
    case Hue::Ask: return "ask";
    case Hue::Flat: return "flat";
    case Hue::Band: return "band";
    case Hue::Other: break;
  }
  return "other";
}

Hue hue_of(const json::value& pixel) {
  const auto& rgb = pixel.as_array();
  const int r = static_cast<int>(rgb.at(0).to_number<double>());
  const int g = static_cast<int>(rgb.at(1).to_number<double>());
  const int b = static_cast<int>(rgb.at(2).to_number<double>());
  const int high = std::max({r, g, b});
  const int low = std::min({r, g, b});
  if (high < 40 && high - low < 12) return Hue::Background;
  if (low > 180) return Hue::Flat;
  if (g > r + 60 && g > b + 30) return Hue::Bid;
  if (r > g + 60 && r > b + 60 && r > 120) return Hue::Ask;
  if (r > g + 20 && r > b + 20 && r <= 120) return Hue::Band;
  return Hue::Other;
}

// The hue at each {price, time}; the pixels and points are in the message on failure.
constexpr const char* kPixelsAt = R"js(
  const canvas = document.getElementById('chart-canvas');
  const context = canvas.getContext('2d');
  return arguments[0].map(([price, time]) => {
    const at = priceChart.pixelOf(price, time);
    if (!at) return null;
    const d = context.getImageData(at.x, at.y, 1, 1).data;
    return [d[0], d[1], d[2], at.x, at.y];
  });)js";

// Pixels in the large-print outline's gold within the reach of the biggest dot around the
// trade at {price, time}.
constexpr const char* kOutlinePixelsAround = R"js(
  const [price, time] = arguments;
  const at = priceChart.pixelOf(price, time);
  if (!at) return -1;
  const reach = Math.ceil(16 * devicePixelRatio);
  const data = document.getElementById('chart-canvas').getContext('2d')
      .getImageData(at.x - reach, at.y - reach, 2 * reach + 1, 2 * reach + 1).data;
  let gold = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 200 && data[i + 1] > 150 && data[i + 2] < 110) gold++;
  }
  return gold;)js";

// Pixels of any strong hue in the canvas columns left of x = arguments[0].
constexpr const char* kColouredPixelsLeftOf = R"js(
  const canvas = document.getElementById('chart-canvas');
  const width = Math.max(1, arguments[0]);
  const data = canvas.getContext('2d').getImageData(0, 0, width, canvas.height).data;
  let coloured = 0;
  for (let i = 0; i < data.length; i += 4) {
    const high = Math.max(data[i], data[i + 1], data[i + 2]);
    const low = Math.min(data[i], data[i + 1], data[i + 2]);
    if (high - low > 40) coloured++;
  }
  return coloured;)js";

// Arrival times on the page's clock, recorded next to the page's own listeners (which
// registered first, so the chart has the event when these run).
constexpr const char* kInstallProbe = R"js(
  window.__chart = { depth: [], trades: [], bands: 0, connects: [] };
  const listen = window.__ORVALIS__.listen;
  listen('depth-update', () => window.__chart.depth.push(performance.now()));
  listen('trade-update', (e) => window.__chart.trades.push([e.payload.price, performance.now()]));
  listen('luld-update', () => window.__chart.bands++);
  listen('connection-status', (e) => { if (e.payload.connected) window.__chart.connects.push(performance.now()); });
  return true;)js";

constexpr const char* kLayout = R"js(
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const panel = box('chart-panel');
  const canvas = document.getElementById('chart-canvas');
  return {
    display: getComputedStyle(document.getElementById('chart-panel')).display,
    windowHeight: window.innerHeight,
    panelHeight: panel.height,
    panelWidth: panel.width,
    underLadder: panel.height === 0 || Math.abs(panel.top - box('main-content').bottom) < 1,
    aboveFooter: Math.abs(box('footer').top - (panel.height === 0 ? box('main-content').bottom : panel.bottom)) < 1,
    ladderHeight: box('book-container').height,
    canvasPixels: [canvas.width, canvas.height],
    devicePixels: [Math.round(box('chart-canvas').width * devicePixelRatio),
                   Math.round(box('chart-canvas').height * devicePixelRatio)],
  };)js";

// A book around 10.50 for the first subscription: bids 10.50 down to 10.47 with a large
// 10.48, asks 10.51 up to 10.53 with a large 10.53; then three trades: flat, a large
// print up, and down. The second subscription (a new connect) gets a book around 20.
std::vector<std::string> market_scenario() {
  return {
      R"({"conn":1,"send":{"type":"snapshot","bids":[)"
      R"({"position":0,"price":10.5,"size":300,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.49,"size":150,"exchange":"ARCA"},)"
      R"({"position":2,"price":10.48,"size":2000,"exchange":"EDGX"},)"
      R"({"position":3,"price":10.47,"size":100,"exchange":"BATS"}],"asks":[)"
      R"({"position":0,"price":10.51,"size":400,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.52,"size":150,"exchange":"IEX"},)"
      R"({"position":2,"price":10.53,"size":2500,"exchange":"MEMX"}]}})",
      R"({"conn":1,"delay_ms":300,"send":{"type":"trade","time":"09:30:00.001","price":10.5,"size":100,"exchange":"NSDQ"}})",
      R"({"conn":1,"send":{"type":"trade","time":"09:30:00.002","price":10.55,"size":20000,"exchange":"ARCA"}})",
      R"({"conn":1,"send":{"type":"trade","time":"09:30:00.003","price":10.45,"size":200,"exchange":"IEX"}})",
      R"({"conn":2,"send":{"type":"snapshot","bids":[)"
      R"({"position":0,"price":20,"size":500,"exchange":"NSDQ"},{"position":1,"price":19.99,"size":500,"exchange":"ARCA"}],)"
      R"("asks":[{"position":0,"price":20.01,"size":500,"exchange":"NSDQ"}]}})",
      R"({"hold":true})",
  };
}

std::vector<std::string> luld_scenario() {
  return {
      R"({"conn":1,"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":10.58,"limit_down":10.42,"indicator":"A"}}})",
      R"({"hold":true})",
  };
}

// The viewport point (CSS pixels) where the frame on screen draws arguments[0] at the time
// arguments[1], or null when that is off the plot.
constexpr const char* kViewportPointOf = R"js(
  const at = priceChart.pixelOf(arguments[0], arguments[1]);
  if (!at) return null;
  const box = document.getElementById('chart-canvas').getBoundingClientRect();
  return [Math.round(box.left + at.x / devicePixelRatio), Math.round(box.top + at.y / devicePixelRatio)];)js";

// The pixels of the canvas's column x = arguments[0], top to bottom.
constexpr const char* kColumn = R"js(
  const canvas = document.getElementById('chart-canvas');
  const d = canvas.getContext('2d').getImageData(arguments[0], 0, 1, canvas.height).data;
  const pixels = [];
  for (let i = 0; i < d.length; i += 4) pixels.push([d[i], d[i + 1], d[i + 2]]);
  return pixels;)js";


class PageChart : public page::PageWindowTest {
 protected:
  PageChart() : PageWindowTest("page-chart") {}

  double number(const std::string& script) { return window_->execute(script).to_number<double>(); }

  // Hues at {price, time} points, with the raw pixels for the failure message.
  std::vector<Hue> hues(const std::vector<std::pair<double, double>>& points, std::string& raw) {
    json::array args;
    for (const auto& [price, time] : points) args.push_back(json::array{price, time});
    const json::value pixels = window_->execute(kPixelsAt, json::array{std::move(args)});
    raw = json::serialize(pixels);
    std::vector<Hue> result;
    for (const auto& pixel : pixels.as_array()) result.push_back(pixel.is_null() ? Hue::Other : hue_of(pixel));
    return result;
  }

  void connect() {
    try {
      // The window's title changes while the driver runs the script, which it may report
      // as an error; the outcome is checked by the caller.
      window_->invoke("connect", {{"symbol", "ABAT"}, {"depth", 15}});
    } catch (const WebDriverError&) {
    }
  }
};

TEST_F(PageChart, DrawsBookTradesAndBandInTheirHuesAndANewConnectClearsThem) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string(),
                       "--luld-script", page::write_script(scripts_, "luld.jsonl", luld_scenario()).string()});
  auto& window = open({"--chart", "--luld-enabled", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim)});

  // Shown from the start, 40 % of the 700 px window under the ladder, the canvas at the
  // device's resolution.
  // The first frame sizes the canvas (from the default 300 x 150).
  ASSERT_TRUE(window.wait_until("getComputedStyle(document.getElementById('chart-panel')).display === 'block'"
                                " && document.getElementById('chart-canvas').width !== 300", 30s));
  const json::value layout = window.execute(kLayout);
  EXPECT_EQ(layout.at("windowHeight"), 700) << layout;
  EXPECT_NEAR(layout.at("panelHeight").to_number<double>(), 280, 1) << layout;
  EXPECT_EQ(layout.at("underLadder"), true) << layout;
  EXPECT_EQ(layout.at("aboveFooter"), true) << layout;
  EXPECT_GT(layout.at("ladderHeight").to_number<double>(), 100) << layout;
  EXPECT_EQ(layout.at("canvasPixels"), layout.at("devicePixels")) << layout;

  window.execute(kInstallProbe);
  connect();
  ASSERT_TRUE(sim.wait_for_line("subscribed l2 ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("__chart.depth.length >= 1 && __chart.trades.length === 3 && __chart.bands >= 1", 30s))
      << window.execute("return window.__chart;");
  const double book_time = number("return __chart.depth[0];");
  const double flat_time = number("return __chart.trades[0][1];");
  const double up_time = number("return __chart.trades[1][1];");
  const double down_time = number("return __chart.trades[2][1];");
  // A frame drawn well after all of it: the snapshot's column spans two seconds.
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.48, __chart.trades[2][1] + 2000) !== null", 30s));

  std::string raw;
  const double before = book_time - 60000;  // a minute before the first snapshot: empty
  const std::vector<Hue> seen = hues(
      {
          {10.48, book_time + 1000},  // a bid level
          {10.53, book_time + 1000},  // an ask level
          {10.44, book_time + 1000},  // below the book: nothing
          {10.5, flat_time},          // the first trade: flat
          {10.55, up_time},           // up, a large print
          {10.45, down_time},         // down
          {10.595, before},           // above limit up
          {10.5, before},             // inside the band
          {10.405, before},           // below limit down
      },
      raw);
  const std::vector<Hue> expected = {Hue::Bid, Hue::Ask,        Hue::Background, Hue::Flat, Hue::Bid,
                                     Hue::Ask, Hue::Band,       Hue::Background, Hue::Band};
  ASSERT_EQ(seen.size(), expected.size()) << raw;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(name(seen[i]), std::string(name(expected[i]))) << "point " << i << ": " << raw;
  }
  // Only the large print (20000 against the default 10000) is outlined.
  EXPECT_GT(window.execute(kOutlinePixelsAround, json::array{10.55, up_time}).to_number<double>(), 10);
  EXPECT_EQ(window.execute(kOutlinePixelsAround, json::array{10.45, down_time}).to_number<double>(), 0);
  EXPECT_EQ(window.execute(kOutlinePixelsAround, json::array{10.5, flat_time}).to_number<double>(), 0);
  window.screenshot("page-chart");

  // A new connect: the history starts again. Only the new book is drawn, the scale fits
  // it alone, and nothing is left of the old one.
  const double canvas_width = number("return document.getElementById('chart-canvas').width;");
  ASSERT_GT(window.execute(kColouredPixelsLeftOf, json::array{canvas_width}).to_number<double>(), 1000);
  connect();
  constexpr const char* kNewBookTime = "__chart.depth.find((t) => t > __chart.connects[1])";
  ASSERT_TRUE(window.wait_until(std::string("__chart.connects.length === 2 && ") + kNewBookTime + " !== undefined", 30s))
      << window.execute("return window.__chart;");
  const double new_book_time = number(std::string("return ") + kNewBookTime + ";");
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(19.99, " + std::to_string(new_book_time + 1500) + ") !== null", 30s));
  EXPECT_EQ(hues({{19.99, new_book_time + 1000}, {20.01, new_book_time + 1000}}, raw),
            (std::vector<Hue>{Hue::Bid, Hue::Ask}))
      << raw;
  EXPECT_EQ(window.execute("return priceChart.pixelOf(10.48, arguments[0]);", json::array{book_time + 1000}), nullptr);
  const double connect_x =
      number("return priceChart.pixelOf(19.99, __chart.connects[1]).x;");
  EXPECT_EQ(window.execute(kColouredPixelsLeftOf, json::array{connect_x - 1}).to_number<double>(), 0);
}

TEST_F(PageChart, HiddenWithoutTheOptionAndToggledByTheCKey) {
  // No symbol and a closed loopback port: nothing connects; the book comes from the test.
  // Two device pixels to the CSS pixel: the canvas and pixelOf follow the device.
  auto& window = open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"},
                      {{"GDK_SCALE", "2"}});
  ASSERT_EQ(window.execute("return window.devicePixelRatio;"), 2);
  ASSERT_TRUE(window.wait_until("document.activeElement === document.getElementById('symbol-input')", 30s));
  const auto shown = [&] { return window.execute(kLayout).at("display") == "block"; };
  EXPECT_FALSE(shown());
  EXPECT_EQ(window.execute(kLayout).at("aboveFooter"), true);

  // Recorded while hidden, drawn once shown.
  const double book_time = number(R"js(
    const level = (price, size) => ({ price, total_size: size, exchanges: [['NSDQ', size]] });
    const time = performance.now();
    window.__ORVALIS_HOST__.emit('depth-update', JSON.stringify({
      bids: [level(10.5, 300), level(10.49, 150), level(10.48, 2000)], asks: [level(10.51, 400), level(10.52, 900)],
      spread: 0.01, best_bid: 10.5, best_ask: 10.51, update_count: 1, pressure: 1, pressure_z: null,
      cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 }));
    return time;)js");

  // "c" in the symbol field is typed there; with Ctrl it is no toggle either.
  window.press_keys({"c"});
  EXPECT_EQ(window.execute("return document.getElementById('symbol-input').value;"), "c");
  EXPECT_FALSE(shown());
  window.execute("document.activeElement.blur(); return true;");
  window.press_keys({keys::kControl, "c"});
  EXPECT_FALSE(shown());

  // Outside a text field it shows the chart, and the ladder keeps the rest of the height.
  window.press_keys({"c"});
  ASSERT_TRUE(shown());
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.48, " + std::to_string(book_time + 1500) + ") !== null", 30s));
  const json::value layout = window.execute(kLayout);
  EXPECT_NEAR(layout.at("panelHeight").to_number<double>(), 0.4 * layout.at("windowHeight").to_number<double>(), 1)
      << layout;
  EXPECT_EQ(layout.at("underLadder"), true) << layout;
  EXPECT_EQ(layout.at("aboveFooter"), true) << layout;
  EXPECT_GT(layout.at("ladderHeight").to_number<double>(), 50) << layout;
  EXPECT_EQ(layout.at("canvasPixels"), layout.at("devicePixels")) << layout;
  EXPECT_EQ(window.execute("return document.querySelectorAll('#book-body tr').length;"), 3);
  std::string raw;
  EXPECT_EQ(hues({{10.48, book_time + 1000}, {10.52, book_time + 1000}}, raw), (std::vector<Hue>{Hue::Bid, Hue::Ask}))
      << raw;

  // The pointer over the large bid: the crosshair reads its price and size, and it goes
  // when the pointer leaves the canvas.
  const json::value target = window.execute(kViewportPointOf, json::array{10.48, book_time + 1000});
  ASSERT_TRUE(target.is_array()) << target;
  window.move_pointer(target.as_array().at(0).to_number<int>(), target.as_array().at(1).to_number<int>());
  ASSERT_TRUE(window.wait_until("priceChart.crosshair() !== null", 30s));
  const json::value crosshair = window.execute("return priceChart.crosshair();");
  EXPECT_THAT(std::string(crosshair.at("text").as_string()), testing::MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2}  10\.48  2000)"))
      << crosshair;
  // Its vertical line: grey dashes down the pointer's column, over the background and the book.
  const auto grey_in_column = [&](const json::value& x) {
    const json::value column = window.execute(kColumn, json::array{x});
    return std::count_if(column.as_array().begin(), column.as_array().end(),
                         [](const json::value& pixel) { return hue_of(pixel) == Hue::Other; });
  };
  const auto plot_height = number("return document.getElementById('chart-canvas').height;");
  EXPECT_GT(grey_in_column(crosshair.at("x")), plot_height / 5) << crosshair;
  window.move_pointer(5, 5);
  EXPECT_TRUE(window.wait_until("priceChart.crosshair() === null", 30s)) << window.execute("return priceChart.crosshair();");
  EXPECT_LT(grey_in_column(crosshair.at("x")), plot_height / 20) << crosshair;

  // A smaller window: the canvas follows at the device's resolution and the book is
  // drawn again where the new scale puts it.
  const auto windows = orvalis::testing::x11_top_level_windows(window.display());
  const auto app = std::max_element(windows.begin(), windows.end(),
                                    [](const auto& a, const auto& b) { return a.width * a.height < b.width * b.height; });
  ASSERT_NE(app, windows.end());
  orvalis::testing::x11_resize_window(window.display(), app->id, 1200, 760);
  ASSERT_TRUE(window.wait_until("window.innerWidth === 600 && window.innerHeight === 380"
                                " && document.getElementById('chart-canvas').width === 1200", 30s))
      << window.execute(kLayout);
  const json::value resized = window.execute(kLayout);
  EXPECT_EQ(resized.at("canvasPixels"), resized.at("devicePixels")) << resized;
  // Here 40 % would leave the ladder less than three levels (rows of 17 pixels): the chart
  // gives way.
  EXPECT_LT(resized.at("panelHeight").to_number<double>(), 0.4 * 380 - 1) << resized;
  EXPECT_GE(resized.at("ladderHeight").to_number<double>(), 3 * 17 - 1) << resized;
  EXPECT_EQ(hues({{10.48, book_time + 1000}, {10.52, book_time + 1000}}, raw), (std::vector<Hue>{Hue::Bid, Hue::Ask}))
      << raw;

  // Again: hidden, the ladder back to its full height.
  window.press_keys({"c"});
  EXPECT_FALSE(shown());
  EXPECT_EQ(window.execute(kLayout).at("aboveFooter"), true);
}

}  // namespace
