// The price ladder in the real program window: rows that hold still through the book's
// changes and move only by the recentre rule, the wheel, Home and the Centre button; the
// sizes' flashes, the exchanges behind a size, the volume, stacking and refill marks; and a
// click on a price filling in the alerts panel. The ladder's events go to the page the way
// the host's do, through the bridge's emit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
using orvalis::testing::WindowHarnessOptions;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string kHome = "\xEE\x80\x91";  // U+E011

// One price of a "price-ladder" payload.
struct Price {
  double price;
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  std::int64_t buy = 0;
  std::int64_t sell = 0;
  std::int64_t added = 0;
  std::int64_t pulled = 0;
  bool refill = false;
  json::array bid_exchanges = {};
};

// A "price-ladder" payload in the host's shape, covering a dollar either side of the touch.
std::string ladder(double best_bid, double best_ask, const std::vector<Price>& prices,
                   json::array refill_prints = {}, std::optional<double> last = std::nullopt) {
  json::array rows;
  for (const Price& p : prices) {
    rows.push_back(json::object{{"price", p.price},       {"bid", p.bid},
                                {"ask", p.ask},           {"buy", p.buy},
                                {"sell", p.sell},         {"added", p.added},
                                {"pulled", p.pulled},     {"consumed", 0},
                                {"refill", p.refill},     {"bid_exchanges", p.bid_exchanges},
                                {"ask_exchanges", json::array{}}});
  }
  return json::serialize(json::object{{"low", best_bid - 1},
                                      {"high", best_ask + 1},
                                      {"rows", std::move(rows)},
                                      {"best_bid", best_bid},
                                      {"best_ask", best_ask},
                                      {"last_price", last ? json::value(*last) : json::value(nullptr)},
                                      {"refill_prints", std::move(refill_prints)}});
}

// The rows on screen, top first: each one's price and where it is.
constexpr const char* kLayout = R"js(
  return Array.from(document.querySelectorAll('#dom-body tr')).map((r) =>
      [r.dataset.price, Math.round(r.getBoundingClientRect().top)]);)js";

class PagePriceLadder : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowHarnessOptions options;
    options.name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    options.binary = ORVALIS_GUI_PATH;
    // No symbol: nothing connects; the ladder's events come from the test alone.
    options.args = {"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld",
                    "--dom"};
    options.home = home_;
    window_ = std::make_unique<WindowHarness>(options);
    ASSERT_TRUE(window_->wait_until(page::kPageReady, 60s)) << window_->log();
    ASSERT_TRUE(window_->wait_until("!document.getElementById('dom-panel').hidden", 60s)) << "--dom shows it";
  }
  void TearDown() override {
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void emit(const std::string& name, const std::string& payload) {
    window_->execute("window.__ORVALIS_HOST__.emit(arguments[0], arguments[1]); return null;",
                     json::array{json::value(name), json::value(payload)});
  }
  // A key pressed with the focus out of the symbol field, which an unconnected window focuses.
  void press(const std::string& key) {
    window_->execute("document.activeElement && document.activeElement.blur(); return null;");
    window_->press_keys({key});
  }
  json::array layout() { return window_->execute(kLayout).as_array(); }
  // The price text of screen row `i`.
  std::string price_at(const json::array& rows, std::size_t i) { return std::string(rows.at(i).as_array()[0].as_string()); }
  std::string cell(const std::string& price, const std::string& column) {
    return window_
        ->execute("const r = document.querySelector(`#dom-body tr[data-price='${arguments[0]}']`);"
                  "return r ? r.querySelector('td.dom-' + arguments[1]).textContent : null;",
                  json::array{json::value(price), json::value(column)})
        .as_string()
        .c_str();
  }
  bool has_class(const std::string& css, const std::string& name) {
    return window_
        ->execute("const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);",
                  json::array{json::value(css), json::value(name)})
        .as_bool();
  }
  // Which screen row holds `price`.
  std::optional<std::size_t> row_of(const json::array& rows, const std::string& price) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (price_at(rows, i) == price) return i;
    }
    return std::nullopt;
  }
  static std::string cents(int c) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
    return text;
  }

  std::filesystem::path home_ = page::fresh_temp_dir("orvalis-price-ladder");
  std::unique_ptr<WindowHarness> window_;
};

TEST_F(PagePriceLadder, RowsHoldStillThroughTheBookAndMoveOnlyByTheRecentreRuleTheWheelHomeAndCentre) {
  emit("price-ladder", ladder(10.00, 10.01, {{10.00, 500}, {10.01, 0, 400}}));
  ASSERT_TRUE(window_->wait_until("document.querySelector(\"#dom-body tr[data-price='10.00']\") !== null"));
  const json::array start = layout();
  const std::size_t n = start.size();
  ASSERT_GE(n, 9u) << "too few rows to have a middle third";
  // The touch centred: the middle's row (10.005 rounds to 10.01) sits at the middle.
  EXPECT_EQ(row_of(start, "10.01"), n / 2);

  // 50 random books whose touch stays in the middle third: not a row moves.
  const std::size_t first_middle = (n + 2) / 3;      // ceil(n / 3)
  const std::size_t last_middle = (2 * n - 1) / 3;   // the last index below 2n/3
  ASSERT_LT(first_middle, last_middle);
  const int top_cents = static_cast<int>(std::lround(std::stod(price_at(start, 0)) * 100));
  std::mt19937 rng(34);
  for (int step = 0; step < 50; ++step) {
    const std::size_t ask_row = first_middle + rng() % (last_middle - first_middle);
    const int ask = top_cents - static_cast<int>(ask_row);
    const int bid = ask - 1;
    std::vector<Price> prices;
    for (int c = top_cents - static_cast<int>(n); c <= top_cents; ++c) {
      if (rng() % 3 == 0) continue;
      Price p{c / 100.0};
      (c <= bid ? p.bid : p.ask) = 100 * (1 + static_cast<std::int64_t>(rng() % 30));
      prices.push_back(p);
    }
    prices.push_back({bid / 100.0, 777});
    emit("price-ladder", ladder(bid / 100.0, ask / 100.0, prices));
    ASSERT_TRUE(window_->wait_until("document.querySelector(\"#dom-body tr.dom-best-bid\")?.dataset.price === '" +
                                    cents(bid) + "'"))
        << "step " << step;
    EXPECT_EQ(cell(cents(bid), "bid"), "777") << "step " << step;
    ASSERT_EQ(layout(), start) << "a row moved at step " << step;
  }

  // The touch leaves the middle third (its ask in the top row): the rows recentre on it.
  const int high_ask = top_cents - 1;
  emit("price-ladder", ladder((high_ask - 1) / 100.0, high_ask / 100.0, {{(high_ask - 1) / 100.0, 100}}));
  ASSERT_TRUE(window_->wait_until("document.querySelector('#dom-body tr').dataset.price !== '" +
                                  price_at(start, 0) + "'"));
  const json::array recentred = layout();
  EXPECT_EQ(row_of(recentred, cents(high_ask)), n / 2) << "centred on the middle of the touch";

  // The wheel scrolls the prices; Home, then the Centre button, bring the touch back.
  const auto wheel = [&] {
    window_->execute(
        "document.getElementById('dom-rows').dispatchEvent(new WheelEvent('wheel', {deltaY: 100, cancelable: true}));"
        "return null;");
  };
  wheel();
  const json::array scrolled = layout();
  EXPECT_EQ(row_of(scrolled, cents(high_ask)), n / 2 - 3) << "a notch is three rows, towards lower prices";
  press(kHome);
  ASSERT_TRUE(window_->wait_until("document.querySelector('#dom-body tr').dataset.price === '" +
                                  price_at(recentred, 0) + "'"));
  wheel();
  window_->click(window_->find_element("#dom-recentre"));
  ASSERT_TRUE(window_->wait_until("document.querySelector('#dom-body tr').dataset.price === '" +
                                  price_at(recentred, 0) + "'"));
  EXPECT_EQ(layout(), recentred);
}

TEST_F(PagePriceLadder, ShowsChangesVolumeExchangesAndRefills) {
  const json::array nsdq_arca{json::array{"NSDQ", 60}, json::array{"ARCA", 40}};
  emit("price-ladder", ladder(10.00, 10.01, {{10.00, 100, 0, 0, 0, 0, 0, false, nsdq_arca}, {10.01, 0, 400}}));
  ASSERT_TRUE(window_->wait_until("document.querySelector(\"#dom-body tr[data-price='10.00'] td.dom-bid\")"
                                  "?.textContent === '100'"));
  const std::string bid_cell = "#dom-body tr[data-price='10.00'] td.dom-bid";
  EXPECT_EQ(window_->execute("return document.querySelector(arguments[0]).title;", json::array{json::value(bid_cell)}),
            json::value("NSDQ 60\nARCA 40"));
  EXPECT_FALSE(has_class(bid_cell, "grew"));

  // The size grows: it flashes `grew` for a moment, then `shrank` as it falls. The class is
  // read as the event is handled: the flash is shorter than a slow machine's round trip.
  const auto classes_after = [&](const std::string& payload) {
    return window_->execute("window.__ORVALIS_HOST__.emit('price-ladder', arguments[0]);"
                            "return Array.from(document.querySelector(arguments[1]).classList);",
                            json::array{json::value(payload), json::value(bid_cell)});
  };
  EXPECT_EQ(classes_after(ladder(10.00, 10.01, {{10.00, 150}, {10.01, 0, 400}})), json::parse(R"(["dom-bid","grew"])"));
  EXPECT_TRUE(window_->wait_until("!document.querySelector(\"" + bid_cell + "\").classList.contains('grew')", 10s));
  EXPECT_EQ(classes_after(ladder(10.00, 10.01, {{10.00, 120}, {10.01, 0, 400}})), json::parse(R"(["dom-bid","shrank"])"));
  EXPECT_TRUE(window_->wait_until("!document.querySelector(\"" + bid_cell + "\").classList.contains('shrank')", 10s));
  EXPECT_EQ(classes_after(ladder(10.00, 10.01, {{10.00, 120}, {10.01, 0, 400}})), json::parse(R"(["dom-bid"])"))
      << "an unchanged size does not flash";

  // Volume at a price, the stacking column, and a print that hit hidden size: its row and
  // its tape row are marked.
  emit("trade-update", R"({"time":"09:30:00.500","price":10.01,"size":700,"exchange":"EDGX"})");
  ASSERT_TRUE(window_->wait_until("document.querySelectorAll('#tas-body tr').length === 1", 30s));
  emit("price-ladder",
       ladder(10.00, 10.01,
              {{10.00, 120, 0, 0, 300, 0, 100}, {10.01, 0, 400, 700, 0, 300, 100, true}, {10.02, 0, 50, 0, 0, 0, 250}},
              json::array{json::object{{"time", "09:30:00.500"}, {"price", 10.01}, {"size", 700}, {"exchange", "EDGX"}}},
              10.01));
  ASSERT_TRUE(window_->wait_until("document.querySelector('#tas-body tr').classList.contains('tas-refill')", 30s));
  EXPECT_EQ(cell("10.01", "buy"), "700");
  EXPECT_EQ(cell("10.01", "sell"), "");
  EXPECT_EQ(cell("10.00", "sell"), "300");
  EXPECT_EQ(cell("10.01", "net"), "+200");
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.01'] td.dom-net", "dom-stacked"));
  EXPECT_EQ(cell("10.02", "net"), "-250");
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.02'] td.dom-net", "dom-pulled"));
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.01']", "refill"));
  EXPECT_FALSE(has_class("#dom-body tr[data-price='10.00']", "refill"));
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.01']", "dom-last"));
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.01']", "dom-best-ask"));
  EXPECT_TRUE(has_class("#dom-body tr[data-price='10.00']", "dom-best-bid"));
}

TEST_F(PagePriceLadder, AClickOnAPriceFillsTheAlertsPanelAndDTogglesTheView) {
  emit("price-ladder", ladder(0.5000, 0.5001, {{0.5000, 100}, {0.5001, 0, 100}}));
  ASSERT_TRUE(window_->wait_until("document.querySelector(\"#dom-body tr[data-price='0.5003']\") !== null"))
      << "four decimals below a dollar";
  window_->click(window_->find_element("#alerts-btn"));
  ASSERT_TRUE(window_->wait_until("!document.getElementById('alerts-panel').hidden"));
  const auto value_of = [&](const char* id) {
    return std::string(window_->execute("return document.getElementById(arguments[0]).value;",
                                        json::array{json::value(id)})
                           .as_string());
  };
  window_->click(window_->find_element("#dom-body tr[data-price='0.5003'] td.dom-price"));
  EXPECT_EQ(value_of("alert-value"), "0.5003");
  EXPECT_EQ(value_of("alert-kind"), "price_above");
  window_->click(window_->find_element("#dom-body tr[data-price='0.4998'] td.dom-price"));
  EXPECT_EQ(value_of("alert-value"), "0.4998");
  EXPECT_EQ(value_of("alert-kind"), "price_below");
  window_->click(window_->find_element("#alerts-close"));

  // `d` hides it and brings the montage back; again shows it.
  press("d");
  ASSERT_TRUE(window_->wait_until("document.getElementById('dom-panel').hidden"));
  EXPECT_TRUE(window_->execute("return getComputedStyle(document.getElementById('book-container')).display !== 'none';")
                  .as_bool());
  EXPECT_FALSE(has_class("#dom-btn", "active"));
  press("d");
  ASSERT_TRUE(window_->wait_until("!document.getElementById('dom-panel').hidden"));
  EXPECT_TRUE(window_->execute("return getComputedStyle(document.getElementById('book-container')).display === 'none';")
                  .as_bool());
  EXPECT_TRUE(window_->invoke("get_price_ladder").ok);
}

// From the relay to the screen: the host's ladder of the connection's book, the volume
// traded at each price by the side that took it, and a print beyond the size shown marked
// on its row and on the tape.
TEST(PagePriceLadderLive, ShowsTheVolumeTradedAtAPriceAndMarksAPrintBeyondTheSizeShown) {
  const auto home = page::fresh_temp_dir("orvalis-price-ladder-live");
  const std::vector<std::string> market = {
      R"({"send":{"type":"snapshot","bids":[)"
      R"({"position":0,"price":10.5,"size":300,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.49,"size":200,"exchange":"ARCA"}],"asks":[)"
      R"({"position":0,"price":10.51,"size":400,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.52,"size":100,"exchange":"ARCA"}]}})",
      R"({"delay_ms":500,"send":{"type":"trade","time":"09:30:00.001","price":10.51,"size":100,"exchange":"NSDQ"}})",
      R"({"delay_ms":50,"send":{"type":"trade","time":"09:30:00.002","price":10.51,"size":250,"exchange":"ARCA"}})",
      R"({"delay_ms":50,"send":{"type":"trade","time":"09:30:00.003","price":10.5,"size":70,"exchange":"EDGX"}})",
      R"({"delay_ms":50,"send":{"type":"trade","time":"09:30:00.004","price":10.51,"size":200,"exchange":"IEX"}})",
  };
  RelaySimProcess sim({"--quiet", "--script", page::write_script(home, "market.jsonl", market).string()});
  WindowHarnessOptions options;
  options.name = "page-price-ladder-live";
  options.binary = ORVALIS_GUI_PATH;
  options.args = {"ABAT", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim), "--dom"};
  options.home = home / "home";
  WindowHarness window(options);
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();
  const auto cell = [&](const char* price, const char* column) {
    return "document.querySelector(\"#dom-body tr[data-price='" + std::string(price) + "'] td.dom-" + column +
           "\")?.textContent";
  };
  ASSERT_TRUE(window.wait_until(cell("10.51", "buy") + " === '550' && " + cell("10.50", "sell") + " === '70'", 60s))
      << window.execute("return document.getElementById('dom-body').innerText;");
  EXPECT_TRUE(window.wait_until(cell("10.51", "ask") + " === '400' && " + cell("10.50", "bid") + " === '300'"));
  EXPECT_TRUE(window.wait_until(
      "document.querySelector(\"#dom-body tr[data-price='10.51']\").classList.contains('refill') && "
      "!document.querySelector(\"#dom-body tr[data-price='10.50']\").classList.contains('refill')"));
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr.tas-refill').length === 1", 30s));
  EXPECT_EQ(window.execute("return Array.from(document.querySelector('#tas-body tr.tas-refill').cells)"
                           ".map((c) => c.textContent);"),
            json::parse(R"(["09:30:00.004", "10.51", "200", "IEX"])"));
  std::filesystem::remove_all(home);
}

}  // namespace
