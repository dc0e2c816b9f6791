// Exploring the price chart in the real program window: the wheel zooms time, a drag pans
// back and the view holds still until "Live", Shift+wheel and a drag on the price axis zoom
// price until a double-click there fits it again, the axes' labels keep their spacing at
// round steps, and half an hour of history is kept and drawn.
//
// The chart runs on a clock the test sets (as a replay sets the recorded one): its history
// is made in an instant, and new data arrives exactly when the test says. Drags and clicks
// are real pointer actions through WebDriver; the wheel is a wheel event dispatched to the
// canvas (the driver has no wheel), at viewport points found from the chart's own layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "window_harness.hpp"

namespace {

namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// The chart on a clock at window.__t that stands still, with `arguments[0]` minutes of a
// market loaded as a replay loads its history: a snapshot every 100 ms (bids from the best
// down, asks from the best up, 10 levels a side), and a trade every second alternating
// up and down a cent. The best bid is 10.00 in the first minute and climbs a cent a minute.
// A frame counter counts the chart's frames.
constexpr const char* kLoadMarket = R"js(
  const minutes = arguments[0];
  window.__t = minutes * 60000;
  window.__frames = 0;
  priceChart.onFrame(() => window.__frames++);
  priceChart.setClock(() => window.__t, () => 0);
  const bidAt = (time) => Math.round((10 + Math.floor(time / 60000) * 0.01) * 100) / 100;
  const snapshots = [];
  const trades = [];
  for (let time = 0; time < minutes * 60000; time += 100) {
    const bid = bidAt(time);
    const bids = [];
    const asks = [];
    for (let i = 0; i < 10; i++) {
      bids.push([Math.round((bid - i * 0.01) * 100) / 100, 100 + 50 * i]);
      asks.push([Math.round((bid + 0.01 + i * 0.01) * 100) / 100, 100 + 50 * i]);
    }
    snapshots.push({ time, bids, asks, best_bid: bid, best_ask: Math.round((bid + 0.01) * 100) / 100 });
    if (time % 1000 === 0) {
      trades.push({ time, price: (time / 1000) % 2 === 0 ? bid : Math.round((bid + 0.01) * 100) / 100, size: 400 });
    }
  }
  priceChart.loadHistory(snapshots, trades);
  return true;)js";

// New data now (window.__t moved on by arguments[0] ms first): a depth update through the
// page's own listeners with its best bid at arguments[1], and a trade there.
constexpr const char* kArrive = R"js(
  window.__t += arguments[0];
  const bid = arguments[1];
  const level = (price) => ({ price, total_size: 300, exchanges: [['NSDQ', 300]] });
  window.__ORVALIS_HOST__.emit('depth-update', JSON.stringify({ bids: [level(bid)], asks: [level(bid + 0.01)],
      spread: 0.01, best_bid: bid, best_ask: bid + 0.01, update_count: 1, pressure: 1, pressure_z: null,
      cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0 }));
  window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: '', price: bid, size: 100, exchange: 'NSDQ' }));
  return window.__frames;)js";

// What the panel says the view is, with the plot of the frame on screen.
constexpr const char* kView = R"js(
  const panel = document.getElementById('chart-panel');
  const area = priceChart.plotArea();
  return { span: Number(panel.dataset.spanMs), low: Number(panel.dataset.priceLow),
           high: Number(panel.dataset.priceHigh), live: panel.dataset.live,
           right: area ? area.right : null, msPerPixel: area ? area.msPerPixel : null,
           liveButton: !document.getElementById('chart-live').hidden };)js";

// A wheel event of deltaY arguments[0] at canvas CSS point (arguments[1], arguments[2]),
// with Shift when arguments[3].
constexpr const char* kWheel = R"js(
  const canvas = document.getElementById('chart-canvas');
  const box = canvas.getBoundingClientRect();
  canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], deltaMode: 0, clientX: box.left + arguments[1],
      clientY: box.top + arguments[2], shiftKey: arguments[3], bubbles: true, cancelable: true }));
  return true;)js";

// The canvas's place in the viewport and the plot's and price axis's in CSS pixels.
constexpr const char* kLayout = R"js(
  const box = document.getElementById('chart-canvas').getBoundingClientRect();
  const area = priceChart.plotArea();
  const r = devicePixelRatio;
  return { left: box.left, top: box.top, plotWidth: area.width / r, plotHeight: area.height / r,
           axisLeft: (area.columnLeft + area.columnWidth) / r, width: box.width, ratio: r };)js";

// The hue of the canvas pixel where the frame on screen draws arguments[0] at arguments[1]:
// 'bid', 'ask', 'background' or 'other'; null when that is off the plot.
constexpr const char* kHueAt = R"js(
  const at = priceChart.pixelOf(arguments[0], arguments[1]);
  if (!at) return null;
  const [r, g, b] = document.getElementById('chart-canvas').getContext('2d').getImageData(at.x, at.y, 1, 1).data;
  if (Math.max(r, g, b) < 40) return 'background';
  if (g > r + 40 && g > b + 20) return 'bid';
  if (r > g + 40 && r > b + 40) return 'ask';
  return 'other';)js";

class PageChartView : public page::PageWindowTest {
 protected:
  PageChartView() : PageWindowTest("page-chart-view") {}

  // The program with the chart shown and no relay; `minutes` of market loaded.
  void open_with_market(int minutes) {
    open({"--chart", "--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"});
    ASSERT_TRUE(window_->wait_until("!document.getElementById('chart-panel').hidden", 30s));
    window_->execute(kLoadMarket, json::array{minutes});
    ASSERT_TRUE(window_->wait_until("priceChart.plotArea() !== null && document.getElementById('chart-panel')"
                                    ".dataset.live === 'true'", 30s));
    layout_ = window_->execute(kLayout);
  }

  json::value view() { return window_->execute(kView); }
  double span() { return view().at("span").to_number<double>(); }
  double at(const json::value& v, const char* key) { return v.at(key).to_number<double>(); }
  double layout(const char* key) { return layout_.at(key).to_number<double>(); }

  // Waits until the chart has drawn a frame after the one counted `frames`.
  bool frame_after(double frames) {
    return window_->wait_until("window.__frames > " + std::to_string(frames), 30s);
  }

  // One wheel event over the plot at (x, y) CSS pixels of the canvas, and the frame it
  // brings (the chart draws at the next animation frame: once two have passed, it is on
  // screen).
  void wheel(double delta_y, double x, double y, bool shift = false) {
    window_->execute(kWheel, json::array{delta_y, x, y, shift});
    window_->execute_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));");
  }

  // A real drag with the left button from canvas point (x, y) by (dx, dy) CSS pixels.
  void drag(double x, double y, double dx, double dy) {
    const int from_x = static_cast<int>(layout("left") + x);
    const int from_y = static_cast<int>(layout("top") + y);
    const auto move = [](int to_x, int to_y, int ms) {
      return json::object{{"type", "pointerMove"}, {"duration", ms}, {"origin", "viewport"}, {"x", to_x}, {"y", to_y}};
    };
    window_->perform_actions(json::array{{{"type", "pointer"},
                                          {"id", "mouse"},
                                          {"parameters", {{"pointerType", "mouse"}}},
                                          {"actions", json::array{move(from_x, from_y, 0),
                                                                  {{"type", "pointerDown"}, {"button", 0}},
                                                                  move(from_x + static_cast<int>(dx / 2), from_y + static_cast<int>(dy / 2), 50),
                                                                  move(from_x + static_cast<int>(dx), from_y + static_cast<int>(dy), 50),
                                                                  {{"type", "pointerUp"}, {"button", 0}}}}}});
    window_->release_actions();
  }

  // A real double-click at canvas point (x, y).
  void double_click(double x, double y) {
    const json::object down{{"type", "pointerDown"}, {"button", 0}};
    const json::object up{{"type", "pointerUp"}, {"button", 0}};
    window_->perform_actions(json::array{{{"type", "pointer"},
                                          {"id", "mouse"},
                                          {"parameters", {{"pointerType", "mouse"}}},
                                          {"actions", json::array{{{"type", "pointerMove"},
                                                                   {"duration", 0},
                                                                   {"origin", "viewport"},
                                                                   {"x", static_cast<int>(layout("left") + x)},
                                                                   {"y", static_cast<int>(layout("top") + y)}},
                                                                  down, up, down, up}}}});
    window_->release_actions();
  }

  json::value layout_;
};

// The wheel zooms time by 1.25 a notch, between 30 s and the whole history kept; while live
// the right edge stays at now. A drag pans back: the view holds while new data arrives, a
// zoom then keeps the time under the pointer, and "Live" returns to the newest data.
TEST_F(PageChartView, TheWheelZoomsTimeADragPansBackAndLiveReturns) {
  open_with_market(10);
  const double now = 600000;
  json::value shown = view();
  EXPECT_EQ(at(shown, "span"), 300000) << shown;
  EXPECT_EQ(shown.at("live"), "true");
  EXPECT_EQ(shown.at("liveButton"), false);
  EXPECT_NEAR(at(shown, "right"), now, at(shown, "msPerPixel")) << shown;

  const double x = layout("plotWidth") / 2;
  const double y = layout("plotHeight") / 2;
  struct Step {
    double delta_y;
    double span;
  };
  for (const Step& step : {Step{-100, 240000}, Step{-200, 153600}, Step{100, 192000}, Step{-5000, 62914.56},
                           Step{-5000, 30000}, Step{-5000, 30000}, Step{5000, 91552.73}}) {
    wheel(step.delta_y, x, y);
    shown = view();
    EXPECT_NEAR(at(shown, "span"), step.span, 1) << step.delta_y << " " << shown;
    EXPECT_EQ(shown.at("live"), "true") << shown;
    EXPECT_NEAR(at(shown, "right"), now, at(shown, "msPerPixel")) << shown;
  }
  // Out to the whole ten minutes kept, and no further.
  for (int i = 0; i < 4; ++i) wheel(5000, x, y);
  EXPECT_NEAR(span(), 600000, 1);

  // Back to two minutes, then dragged 200 px to the right: two hundred pixels back in time.
  for (int i = 0; i < 3; ++i) wheel(-300, x, y);
  const double zoomed = span();
  drag(x, y, 200, 0);
  ASSERT_TRUE(window_->wait_until("document.getElementById('chart-panel').dataset.live === 'false'", 30s)) << view();
  shown = view();
  EXPECT_EQ(shown.at("liveButton"), true);
  EXPECT_EQ(at(shown, "span"), zoomed);
  const double panned_right = at(shown, "right");
  EXPECT_NEAR(panned_right, now - 200 * layout("ratio") * at(shown, "msPerPixel"), 4 * at(shown, "msPerPixel")) << shown;

  // New data, a minute later and far above: the view holds still.
  const double frames = window_->execute(kArrive, json::array{60000, 10.9}).to_number<double>();
  ASSERT_TRUE(frame_after(frames));
  json::value held = view();
  EXPECT_EQ(held.at("live"), "false");
  EXPECT_EQ(at(held, "right"), panned_right) << held;
  EXPECT_EQ(at(held, "low"), at(shown, "low")) << held;
  EXPECT_EQ(at(held, "high"), at(shown, "high")) << held;
  // The book of the time in view is still drawn there: a bid level two cents below that
  // minute's best.
  const double time_in_view = panned_right - 20000;
  const double bid_then = 10 + std::floor(time_in_view / 60000) * 0.01 - 0.02;
  EXPECT_EQ(window_->execute(kHueAt, json::array{bid_then, time_in_view}), "bid") << time_in_view;

  // Zoomed in while panned: the time under the pointer stays under it.
  const double px = layout("plotWidth") / 4;
  const auto time_at = [&](const json::value& v) {
    return at(v, "right") - (layout("plotWidth") - px) * layout("ratio") * at(v, "msPerPixel");
  };
  const double before = time_at(held);
  wheel(-100, px, y);
  const json::value around = view();
  EXPECT_NEAR(at(around, "span"), zoomed / 1.25, 1) << around;
  EXPECT_NEAR(time_at(around), before, 2 * at(around, "msPerPixel")) << around;

  // "Live": the newest data again, at the span chosen.
  window_->click(window_->find_element("#chart-live"));
  ASSERT_TRUE(window_->wait_until("document.getElementById('chart-panel').dataset.live === 'true'", 30s)) << view();
  const json::value live = view();
  EXPECT_EQ(live.at("liveButton"), false);
  EXPECT_NEAR(at(live, "right"), now + 60000, at(live, "msPerPixel")) << live;
  EXPECT_NEAR(at(live, "span"), zoomed / 1.25, 1);
  EXPECT_EQ(window_->execute(kHueAt, json::array{10.9, now + 60000 - at(live, "msPerPixel")}), "bid");
}

// Shift+wheel zooms price around the pointer's price and a drag down the price axis widens
// the range; set by hand, it stays while the market moves, until a double-click on the axis
// fits it to the market again.
TEST_F(PageChartView, PriceZoomsByShiftWheelAndTheAxisUntilADoubleClickThere) {
  open_with_market(6);
  const json::value fitted = view();
  const double low = at(fitted, "low");
  const double high = at(fitted, "high");
  ASSERT_LT(low, 10.05);
  ASSERT_GT(high, 10.06);

  // The pointer a quarter down the plot (events carry whole CSS pixels): the price there
  // keeps its row.
  const double y = std::floor(layout("plotHeight") / 4);
  const double share = y / layout("plotHeight");
  const double pointer_price = high - share * (high - low);
  wheel(-100, layout("plotWidth") / 2, y, true);
  const json::value zoomed = view();
  EXPECT_EQ(zoomed.at("live"), "true");
  EXPECT_EQ(at(zoomed, "span"), 300000);
  EXPECT_NEAR(at(zoomed, "high") - at(zoomed, "low"), (high - low) / 1.25, 1e-9) << zoomed;
  EXPECT_NEAR(at(zoomed, "high") - share * (at(zoomed, "high") - at(zoomed, "low")), pointer_price, 1e-9) << zoomed;

  // Dragged 100 px down the axis: e^0.5 as wide, around the middle.
  const double middle = (at(zoomed, "low") + at(zoomed, "high")) / 2;
  drag(layout("axisLeft") + 20, layout("plotHeight") / 2, 0, 100);
  ASSERT_TRUE(window_->wait_until("Number(document.getElementById('chart-panel').dataset.priceHigh) !== " +
                                  std::to_string(at(zoomed, "high")), 30s));
  const json::value widened = view();
  EXPECT_NEAR((at(widened, "high") - at(widened, "low")) / (at(zoomed, "high") - at(zoomed, "low")), std::exp(0.5), 0.02)
      << widened;
  EXPECT_NEAR((at(widened, "low") + at(widened, "high")) / 2, middle, 1e-9) << widened;

  // The market jumps a dollar: the range set by hand stays, live.
  const double frames = window_->execute(kArrive, json::array{1000, 11.05}).to_number<double>();
  ASSERT_TRUE(frame_after(frames));
  json::value moved = view();
  EXPECT_EQ(moved.at("live"), "true");
  EXPECT_EQ(at(moved, "low"), at(widened, "low"));
  EXPECT_EQ(at(moved, "high"), at(widened, "high"));

  // A double-click on the axis: fitted again, to what is in view, the new price with it.
  double_click(layout("axisLeft") + 20, layout("plotHeight") / 2);
  ASSERT_TRUE(window_->wait_until("Number(document.getElementById('chart-panel').dataset.priceHigh) > 11.06", 30s))
      << view();
  const json::value refitted = view();
  EXPECT_LT(at(refitted, "low"), 10.05) << refitted;
}

// A price label every 40 to 80 CSS pixels at a round step, time labels at a round step for
// the span with each tick beside its text, and the last trade's price in a tag on the axis
// in its side's colour; at every zoom.
TEST_F(PageChartView, AxisLabelsKeepTheirSpacingAtRoundStepsWithTheLastTradesTag) {
  open_with_market(40);
  const double ratio = layout("ratio");
  const std::set<double> price_factors{1, 2, 2.5, 4, 5};
  const std::set<double> time_steps{1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400};
  const auto seconds_of = [](const std::string& text) {
    int h = 0, m = 0, s = 0;
    const int read = std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s);
    return read >= 2 ? (h * 60 + m) * 60 + s : -1;
  };
  const auto check_axes = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const json::value prices = window_->execute("return priceChart.priceLabels();");
    ASSERT_GE(prices.as_array().size(), 2u) << prices;
    for (std::size_t i = 1; i < prices.as_array().size(); ++i) {
      const auto& above = prices.as_array()[i - 1];
      const auto& below = prices.as_array()[i];
      const double gap = (at(below, "y") - at(above, "y")) / ratio;
      EXPECT_GE(gap, 39) << prices;
      EXPECT_LE(gap, 81) << prices;
      const double step = std::stod(std::string(above.at("text").as_string())) - std::stod(std::string(below.at("text").as_string()));
      const double power = std::pow(10, std::floor(std::log10(step) + 1e-9));
      EXPECT_EQ(price_factors.count(std::round(step / power * 10) / 10), 1u) << step << " " << prices;
    }
    const json::value times = window_->execute("return priceChart.timeLabels();");
    ASSERT_GE(times.as_array().size(), 2u) << times;
    int step = 0;
    for (std::size_t i = 0; i < times.as_array().size(); ++i) {
      const auto& label = times.as_array()[i];
      EXPECT_TRUE(at(label, "x") < at(label, "left") || at(label, "x") > at(label, "right")) << label;
      if (i == 0) continue;
      const int apart = seconds_of(std::string(times.as_array()[i - 1].at("text").as_string())) -
                        seconds_of(std::string(label.at("text").as_string()));
      if (step == 0) step = apart;
      EXPECT_EQ(apart, step) << times;
      EXPECT_GE(at(times.as_array()[i - 1], "left") - at(label, "right"), 8) << times;
    }
    EXPECT_EQ(time_steps.count(step), 1u) << step << " " << times;
    // Every label's seconds are a multiple of the step (on the chart's clock, shifted by
    // the computer's whole-minute time zone).
    EXPECT_EQ(seconds_of(std::string(times.as_array()[0].at("text").as_string())) % std::min(step, 60), 0) << times;
  };
  check_axes("five minutes");

  // The tag: a trade up in the bid's colour, then one down in the ask's.
  const auto tag_hue = [&] {
    return window_->execute(R"js(
      const tag = priceChart.priceTag();
      const area = priceChart.plotArea();
      const y = Math.round(((area.high - tag.price) / (area.high - area.low)) * area.height);
      const canvas = document.getElementById('chart-canvas');
      const [r, g, b] = canvas.getContext('2d').getImageData(canvas.width - 4, y, 1, 1).data;
      return [tag.text, g > r + 40 ? 'bid' : r > g + 40 ? 'ask' : 'other'];)js");
  };
  double frames = window_->execute(kArrive, json::array{100, 10.38}).to_number<double>();
  ASSERT_TRUE(frame_after(frames));
  window_->execute(R"js(window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: '', price: 10.39, size: 100,
                        exchange: 'NSDQ' })); return true;)js");
  ASSERT_TRUE(window_->wait_until("priceChart.priceTag() && priceChart.priceTag().price === 10.39", 30s));
  EXPECT_EQ(tag_hue(), (json::array{"10.39", "bid"}));
  window_->execute(R"js(window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({ time: '', price: 10.37, size: 100,
                        exchange: 'NSDQ' })); return true;)js");
  ASSERT_TRUE(window_->wait_until("priceChart.priceTag().price === 10.37", 30s));
  EXPECT_EQ(tag_hue(), (json::array{"10.37", "ask"}));

  const double x = layout("plotWidth") / 2;
  const double y = layout("plotHeight") / 2;
  for (int i = 0; i < 10; ++i) wheel(-100, x, y);
  check_axes("zoomed in");
  for (int i = 0; i < 20; ++i) wheel(300, x, y);
  EXPECT_GT(span(), 30 * 60000);
  check_axes("the whole history");
  wheel(-100, x, layout("plotHeight") / 2, true);
  for (int i = 0; i < 6; ++i) wheel(-300, x, y, true);
  check_axes("price zoomed in");

}

// Forty minutes of a market at ten snapshots a second, loaded at once: the whole history
// is in view when zoomed out, with the book, its best bid and the trades of its oldest
// minute drawn where they were.
TEST_F(PageChartView, HalfAnHourAndMoreIsKeptAndItsOldestMinuteDrawn) {
  open_with_market(40);
  const double x = layout("plotWidth") / 2;
  for (int i = 0; i < 20; ++i) wheel(300, x, layout("plotHeight") / 2);
  ASSERT_GT(span(), 39 * 60000);
  // The oldest minute: the book around 10.00, the best bid 10.00, a trade at 10.00 at 30 s.
  EXPECT_EQ(window_->execute(kHueAt, json::array{9.97, 30500}), "bid");
  EXPECT_EQ(window_->execute(kHueAt, json::array{10.04, 30500}), "ask");
  // Each minute of the forty at its own price: the best bid climbs a cent a minute.
  for (int minute : {0, 1, 10, 25, 35, 39}) {
    const double bid = 10 + minute * 0.01 - 0.02;
    EXPECT_EQ(window_->execute(kHueAt, json::array{bid, minute * 60000 + 30000}), "bid") << minute;
  }
}

}  // namespace
