// The window at the seams of a connection, in the real program window against the simulated
// relay: the relay dropping and coming back with a smaller book (the lamp and the dimming at
// once, then only the new book), a symbol change on a relay that sends nothing for it (the
// window cleared at once), and a book whose best bid reaches its best ask (marked).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// A depth message inserting one row of 100 shares; the price as written on the wire.
std::string depth(int position, const char* side, const char* price) {
  return R"({"type":"depth","position":)" + std::to_string(position) + R"(,"operation":0,"side":")" + side +
         R"(","price":)" + price + R"(,"size":100,"exchange":"NSDQ"})";
}

constexpr const char* kLadderPrices = R"js(
  return Array.from(document.querySelectorAll('#book-body .bid-price, #book-body .ask-price'))
      .map((cell) => cell.textContent).filter((text) => text !== '');)js";

class PageSeams : public page::PageWindowTest {
 protected:
  PageSeams() : PageWindowTest("page-seams") {}

  void connect(const std::string& symbol) {
    ASSERT_TRUE(window_->invoke("connect", json::object{{"symbol", symbol}, {"depth", 10}}).ok);
  }
  json::value ladder_prices() { return window_->execute(kLadderPrices); }
};

// The relay drops the connection; five seconds later the next one brings a smaller book.
TEST_F(PageSeams, ADroppedRelayShowsReconnectingAtOnceAndTheNextConnectionOnlyItsOwnBook) {
  const auto market = page::write_script(
      scripts_, "market.jsonl",
      {R"({"conn":1,"send":)" + depth(0, "bid", "10.49") + "}", R"({"conn":1,"send":)" + depth(1, "bid", "10.40") + "}",
       R"({"conn":1,"send":)" + depth(0, "ask", "10.50") + "}", R"({"conn":1,"send":)" + depth(1, "ask", "10.60") + "}",
       R"({"conn":1,"delay_ms":3000,"drop":true})",
       R"({"conn":2,"delay_ms":1000,"send":)" + depth(0, "ask", "10.00") + "}",
       R"({"conn":2,"send":)" + depth(0, "bid", "9.95") + "}", R"({"hold":true})"});
  RelaySimProcess sim({"--quiet", "--script", market.string()});
  auto& window = open({"--remote", page::l2_url(sim)});
  connect("ABAT");
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#book-body tr').length === 2", 30s));
  EXPECT_EQ(ladder_prices(), json::parse(R"(["10.49","10.50","10.40","10.60"])"));
  EXPECT_EQ(class_of("main-content"), "");

  const auto dropped = sim.wait_for_line("connection 1 server drop", 30s);
  ASSERT_TRUE(dropped) << sim.output();
  const auto dropped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.wait_until("document.getElementById('status-dot').className === 'connected reconnecting' && "
                                "document.getElementById('status-text').textContent === 'ABAT \\u00b7 reconnecting' && "
                                "document.getElementById('main-content').className === 'not-live'",
                                30s))
      << text("status-text");
  const auto shown_after = std::chrono::steady_clock::now() - dropped_at;
  // Shown during the pause before the next attempt, not at it.
  EXPECT_FALSE(sim.wait_for_line("connection 2 subscribed", 0ms)) << sim.output();
  std::printf("reconnecting shown %lld ms after the relay's drop was logged\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count()));
  // The old book stays, dimmed; the lamp is an orange ring.
  EXPECT_EQ(ladder_prices(), json::parse(R"(["10.49","10.50","10.40","10.60"])"));
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('book-side')).opacity;"), "0.35");
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('tas-panel')).opacity;"), "0.35");
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('status-dot')).boxShadow;"),
            "rgb(255, 106, 43) 0px 0px 0px 2px inset");
  window.screenshot("page-seams-reconnecting");

  // The next connection's first message: live again, with its own book alone.
  ASSERT_TRUE(window.wait_until("document.getElementById('status-dot').className === 'connected' && "
                                "document.getElementById('status-text').textContent === 'ABAT' && "
                                "document.getElementById('main-content').className === ''",
                                30s))
      << text("status-text");
  ASSERT_TRUE(window.wait_until("document.getElementById('tob-bid').textContent === '9.95'", 30s))
      << text("tob-area");
  EXPECT_EQ(ladder_prices(), json::parse(R"(["9.95","10.00"])"));
  EXPECT_EQ(text("tob-ask"), "10.00");
  EXPECT_EQ(text("tob-spread"), "0.0500");
  EXPECT_EQ(text("spread-display"), "Spread: $0.0500");
  EXPECT_EQ(class_of("tob-area"), "");
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('book-side')).opacity;"), "1");
}

// Everything of the symbol before goes the moment the trader asks for another, also when the
// relay never sends anything for the new one.
TEST_F(PageSeams, ASymbolChangeOnASilentRelayClearsTheWindowAtOnce) {
  const auto market = page::write_script(
      scripts_, "market.jsonl",
      {R"({"conn":1,"send":{"type":"contract_info","long_name":"Abat Corp","industry":"Batteries","category":"Tech"}})",
       R"({"conn":1,"send":)" + depth(0, "bid", "10.49") + "}", R"({"conn":1,"send":)" + depth(0, "ask", "10.50") + "}",
       R"({"conn":1,"send":{"type":"trade","time":"09:30:00.100","price":10.50,"size":300,"exchange":"ARCA"}})",
       R"({"hold":true})"});
  const auto luld = page::write_script(
      scripts_, "luld.jsonl",
      {R"({"conn":1,"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":11.55,"limit_down":9.45,"indicator":"A"}}})",
       R"({"hold":true})"});
  RelaySimProcess sim({"--quiet", "--script", market.string(), "--luld-script", luld.string()});
  auto& window = open({"--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim), "--luld-enabled", "--chart"});
  connect("ABAT");
  ASSERT_TRUE(window.wait_until(
      "document.getElementById('tob-bid').textContent === '10.49' && "
      "document.getElementById('company-info').textContent !== '' && "
      "document.getElementById('luld-bar').style.display === 'flex' && "
      "document.getElementById('stat-buy-volume').textContent !== '--' && priceChart.plotArea() !== null",
      30s))
      << text("company-info");

  // What the window shows once the trader pressed Enter on another symbol, before the
  // host could answer the connect.
  const json::value at_once = window.execute(R"js(
    const field = document.getElementById('symbol-input');
    field.value = 'NEXT';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const text = (id) => document.getElementById(id).textContent;
    return { rows: document.querySelectorAll('#book-body tr').length, bid: text('tob-bid'), ask: text('tob-ask'),
             spread: text('tob-spread'), footer: text('spread-display'), updates: text('update-count'), company: text('company-info'),
             band: getComputedStyle(document.getElementById('luld-bar')).display, buy: text('stat-buy-volume'),
             tape: document.querySelectorAll('#tas-body tr').length };)js");
  EXPECT_EQ(at_once, json::parse(R"({"rows":0,"bid":"--","ask":"--","spread":"--","footer":"Spread: --","updates":"Updates: 0",)"
                                 R"("company":"","band":"none","buy":"--","tape":0})"));

  ASSERT_TRUE(sim.wait_for_line("subscribed l2 NEXT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'NEXT'", 30s));
  // The chart and the volume profile beside it hold nothing of the symbol before.
  EXPECT_TRUE(window.wait_until(R"js((() => {
    if (priceChart.plotArea() !== null) return false;
    const canvas = document.getElementById('chart-profile');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return pixels.every((value, i) => i % 4 !== 3 || value === 0);
  })())js", 30s));
  EXPECT_EQ(ladder_prices(), json::array{});
  EXPECT_EQ(text("company-info"), "");
  EXPECT_EQ(text("update-count"), "Updates: 0");
  window.screenshot("page-seams-cleared");
}

// Best bid at or above best ask: the top of book is marked while it lasts.
TEST_F(PageSeams, ACrossedOrLockedBookIsMarkedUntilItUncrosses) {
  const auto market = page::write_script(
      scripts_, "market.jsonl",
      {R"({"send":)" + depth(0, "bid", "10.00") + "}", R"({"send":)" + depth(0, "ask", "10.01") + "}",
       R"({"delay_ms":400,"send":)" + depth(0, "ask", "10.00") + "}",   // locked
       R"({"delay_ms":400,"send":)" + depth(0, "ask", "9.99") + "}",    // crossed
       R"({"delay_ms":400,"send":)" + depth(0, "ask", "10.02") + "}",   // normal again
       R"({"hold":true})"});
  RelaySimProcess sim({"--quiet", "--script", market.string()});
  auto& window = open({"--remote", page::l2_url(sim)});
  // Every change of the mark, with the prices and the colour it came with.
  window.execute(R"js(
    window.__marks = [];
    const tob = document.getElementById('tob-area');
    new MutationObserver(() => {
      const text = (id) => document.getElementById(id).textContent;
      window.__marks.push([tob.className, text('tob-bid'), text('tob-ask'), getComputedStyle(tob).backgroundColor]);
    }).observe(tob, { attributes: true, attributeFilter: ['class'] });
    return null;)js");
  connect("ABAT");
  ASSERT_TRUE(window.wait_until("document.getElementById('tob-ask').textContent === '10.02'", 30s));
  ASSERT_TRUE(window.wait_until("window.__marks.length >= 2", 30s)) << window.execute("return window.__marks;");
  EXPECT_EQ(window.execute("return window.__marks;"),
            json::parse(R"x([["crossed","10.00","10.00","rgb(58, 15, 54)"],["","10.00","10.02","rgb(20, 20, 20)"]])x"));
}

}  // namespace
