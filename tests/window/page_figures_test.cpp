// The page's figures at the edge of what a market can be, in the real program window: a
// price, a volume, CumΔ or pressure no market has (a relay gone wrong) shows in its compact
// exponent form instead of hundreds of digits that would overflow its bar, while every
// figure a market can reach keeps its exact fixed form. The events go to the page the way
// the host's do, through the bridge's emit, in a program that connects nowhere.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "page_window_test.hpp"

namespace {

namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// Emits one "depth-update" and one "volume-profile" built from arguments[0] and returns the
// figures' texts, each named by its element.
constexpr const char* kEmitAndRead = R"js(
  const f = arguments[0];
  const level = (price) => ({ price, total_size: 100, exchanges: [['NSDQ', 100]] });
  window.__ORVALIS_HOST__.emit('depth-update', JSON.stringify({
    bids: [level(f.bid)], asks: [level(f.ask)], spread: f.ask - f.bid, best_bid: f.bid, best_ask: f.ask,
    update_count: 1, pressure: f.pressure, pressure_z: f.z, cumulative_delta: f.delta, upticks: 0,
    downticks: 0, total_volume: f.volume, vwap: f.vwap }));
  window.__ORVALIS_HOST__.emit('volume-profile', JSON.stringify({
    levels: [], poc: null, vah: null, val: null, buy_volume: f.buy, sell_volume: f.sell,
    delta: f.buy - f.sell }));
  const text = (id) => document.getElementById(id).textContent;
  const ids = ['tob-bid', 'tob-ask', 'tob-spread', 'stat-pressure', 'stat-zscore', 'stat-delta', 'stat-vol',
               'stat-vwap', 'stat-buy-volume', 'stat-sell-volume', 'stat-trade-delta'];
  const out = {};
  for (const id of ids) out[id] = text(id);
  out.ladder = Array.from(document.querySelectorAll('#book-body tr')[0].cells).map((c) => c.textContent).join(' ');
  return out;)js";

class PageFigures : public page::PageWindowTest {
 protected:
  PageFigures() : PageWindowTest("page-figures") {}
};

TEST_F(PageFigures, AbsurdFiguresShowCompactAndAMarketsKeepTheirFixedForm) {
  open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"});

  struct Case {
    const char* what;
    json::object figures;
    json::object texts;
  };
  const std::vector<Case> cases = {
      {"what a relay gone wrong sends",
       {{"bid", 1e300}, {"ask", 1e308}, {"pressure", 9.2e18}, {"z", -1e300}, {"delta", 3.69e18},
        {"volume", 1e308}, {"vwap", 1e308}, {"buy", 9223372036854775807.0}, {"sell", 1e15}},
       {{"tob-bid", "1.00e+300"}, {"tob-ask", "1.00e+308"}, {"tob-spread", "1.00e+308"},
        {"stat-pressure", "9.20e+18"}, {"stat-zscore", "-1.00e+300"}, {"stat-delta", "+3.69e+18"},
        {"stat-vol", "1.00e+308"}, {"stat-vwap", "1.00e+308"}, {"stat-buy-volume", "9.22e+18"},
        {"stat-sell-volume", "1.00e+15"}, {"stat-trade-delta", "+9.22e+18"},
        {"ladder", "100 NSDQ 1.00e+300 \u2502 1.00e+308 NSDQ 100"}}},
      // Up to the compact form, which only a price of a billion here takes: the rest are
      // written out in full, rounded as ever.
      {"the largest figures a market can show",
       {{"bid", 999999999.99}, {"ask", 1e9}, {"pressure", 123456789.5}, {"z", 4.25},
        {"delta", -987654.25}, {"volume", 999999999999999.0}, {"vwap", 512.125}, {"buy", 1500.0}, {"sell", 1e14}},
       {{"tob-bid", "999999999.99"}, {"tob-ask", "1.00e+9"}, {"tob-spread", "0.0100"},
        {"stat-pressure", "123456789.50"}, {"stat-zscore", "+4.25"}, {"stat-delta", "-987654.3"},
        {"stat-vol", "1000000000.0M"}, {"stat-vwap", "512.13"}, {"stat-buy-volume", "2K"},
        {"stat-sell-volume", "100000000.0M"}, {"stat-trade-delta", "-100000000.0M"},
        {"ladder", "100 NSDQ 999999999.99 \u2502 1.00e+9 NSDQ 100"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(window_->execute(kEmitAndRead, json::array{c.figures}), json::value(c.texts));
  }
}

}  // namespace
