// The tape's tools in the real program window: the filter (by size, by exchange, kept by the
// host across a reconnect; the statistics still count every print), the size tiers, the
// tape that holds still while it is read, the export of the connection's prints, and the
// venue panel.
//
// The market comes from a scripted relay. With the touch at 10.50 / 10.51 (300 bid and 400
// offered, both on NSDQ) the first connection prints 100 bought on ARCA at 10.55, 600 sold on
// NSDQ at 10.45 and 300 sold on ARCA at 10.50: 600 shares on NSDQ and 400 on ARCA. The second
// prints 200 on ARCA, 700 on NSDQ and 50 on IEX.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
namespace keys = orvalis::testing::keys;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

std::string trade(int conn, const char* time, double price, int size, const char* exchange, int delay_ms = 0) {
  char line[256];
  std::snprintf(line, sizeof line,
                R"({"conn":%d,"delay_ms":%d,"send":{"type":"trade","time":"%s","price":%.2f,"size":%d,"exchange":"%s"}})",
                conn, delay_ms, time, price, size, exchange);
  return line;
}

std::string book(int conn) {
  return R"({"conn":)" + std::to_string(conn) +
         R"(,"send":{"type":"snapshot","bids":[{"position":0,"price":10.5,"size":300,"exchange":"NSDQ"}],)"
         R"("asks":[{"position":0,"price":10.51,"size":400,"exchange":"NSDQ"}]}})";
}

std::vector<std::string> market_scenario() {
  return {
      book(1),
      trade(1, "09:30:00.001", 10.55, 100, "ARCA", 300),
      trade(1, "09:30:00.002", 10.45, 600, "NSDQ"),
      trade(1, "09:30:00.003", 10.50, 300, "ARCA"),
      book(2),
      trade(2, "09:31:00.001", 10.55, 200, "ARCA", 300),
      trade(2, "09:31:00.002", 10.45, 700, "NSDQ"),
      trade(2, "09:31:00.003", 10.50, 50, "IEX"),
      R"({"hold":true})",
  };
}

// The tape's rows: [size, exchange] each, newest first.
constexpr const char* kRows = R"js(
  return Array.from(document.querySelectorAll('#tas-body tr')).map((r) => [r.cells[2].textContent, r.cells[3].textContent]);)js";

json::value rows(std::initializer_list<std::pair<const char*, const char*>> list) {
  json::array out;
  for (const auto& [size, exchange] : list) out.push_back(json::array{json::value(size), json::value(exchange)});
  return out;
}

class PageTapeTools : public page::PageWindowTest {
 protected:
  PageTapeTools() : PageWindowTest("page-tape-tools") {}

  WindowHarness& open_on(RelaySimProcess& sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim)};
    args.insert(args.end(), extra.begin(), extra.end());
    return open(std::move(args));
  }

  void connect(const std::string& symbol) {
    window_->execute("document.getElementById('symbol-input').value = arguments[0];", json::array{symbol});
    window_->click(window_->find_element("#connect-btn"));
  }

  bool tape_is(const json::value& expected) {
    const bool same = window_->wait_until("JSON.stringify((() => {" + std::string(kRows) + "})()) === '" +
                                              json::serialize(expected) + "'",
                                          30s);
    EXPECT_TRUE(same) << json::serialize(window_->execute(kRows)) << " is not " << json::serialize(expected);
    return same;
  }

  bool status_reads(const std::string& text) {
    const bool shown = window_->wait_until(
        "!document.getElementById('tas-filter-status').hidden && "
        "document.getElementById('tas-filter-status').textContent === " + json::serialize(json::value(text)),
        30s);
    EXPECT_TRUE(shown) << text << " but " << this->text("tas-filter-status");
    return shown;
  }

  // Through the control: the size typed (replacing what was there) and, when given, only the
  // exchanges ticked; then Apply.
  void set_filter(const std::string& min_size, std::vector<std::string> only = {}) {
    if (window_->execute("return document.getElementById('tas-filter').hidden;").as_bool()) {
      window_->click(window_->find_element("#tas-filter-btn"));
    }
    window_->execute("document.getElementById('tas-filter-min').value = '';");
    if (!min_size.empty()) window_->send_keys(window_->find_element("#tas-filter-min"), min_size);
    const std::string all = "#tas-filter-exchanges input:not([data-exchange])";
    const bool all_ticked = window_->execute("return document.querySelector(arguments[0]).checked;", json::array{all}).as_bool();
    if (all_ticked != only.empty()) window_->click(window_->find_element(all));
    for (const auto& name : only) {
      window_->click(window_->find_element("#tas-filter-exchanges input[data-exchange=\"" + name + "\"]"));
    }
    window_->click(window_->find_element("#tas-filter-apply"));
  }
};

TEST_F(PageTapeTools, AFilterHidesPrintsFromTheTapeOnlyAndTheHostKeepsItAcrossAReconnect) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string()});
  auto& window = open_on(sim);
  EXPECT_TRUE(window.execute("return document.getElementById('tas-filter-status').hidden;").as_bool());

  // A size that is no number is refused in the control, and nothing changes.
  set_filter("12x");
  EXPECT_TRUE(window.wait_until("!document.getElementById('tas-filter-error').hidden", 30s));
  EXPECT_EQ(text("tas-filter-error"), "The minimum size must be a whole number of shares");
  EXPECT_TRUE(window.execute("return document.getElementById('tas-filter-status').hidden;").as_bool());

  // Set before the connect: the tape shows the 600 alone, the statistics count all three.
  set_filter("500");
  ASSERT_TRUE(status_reads("Filter: \u2265 500 \u00b7 0 hidden"));
  EXPECT_TRUE(window.execute("return document.getElementById('tas-filter').hidden;").as_bool());
  EXPECT_EQ(class_of("tas-filter-btn"), "on");
  connect("ABAT");
  ASSERT_TRUE(window.wait_until("document.getElementById('stat-sell-volume').textContent === '900'", 30s))
      << sim.output();
  ASSERT_TRUE(tape_is(rows({{"600", "NSDQ"}})));
  EXPECT_TRUE(status_reads("Filter: \u2265 500 \u00b7 2 hidden"));
  EXPECT_EQ(text("stat-buy-volume"), "100");
  EXPECT_EQ(text("stat-trade-delta"), "-800");

  // By exchange: the tape is drawn again from the prints the page holds.
  set_filter("", {"ARCA"});
  ASSERT_TRUE(tape_is(rows({{"300", "ARCA"}, {"100", "ARCA"}})));
  EXPECT_TRUE(status_reads("Filter: ARCA \u00b7 1 hidden"));
  window.screenshot("page-tape-tools-exchange-filter");
  // Back to every print: the tape as it would be without a filter.
  window.click(window.find_element("#tas-filter-btn"));
  window.click(window.find_element("#tas-filter-clear"));
  ASSERT_TRUE(tape_is(rows({{"300", "ARCA"}, {"600", "NSDQ"}, {"100", "ARCA"}})));
  EXPECT_TRUE(window.wait_until("document.getElementById('tas-filter-status').hidden", 30s));
  EXPECT_EQ(class_of("tas-filter-btn"), "");

  // The host's filter, set by another caller, is the page's; and it survives a reconnect.
  ASSERT_TRUE(window.invoke("set_tape_filter", json::parse(R"({"minSize":500,"exchanges":null})")).ok);
  ASSERT_TRUE(tape_is(rows({{"600", "NSDQ"}})));
  window.click(window.find_element("#connect-btn"));  // Disconnect
  ASSERT_TRUE(window.wait_until("document.getElementById('connect-btn').textContent === 'Connect'", 30s));
  connect("ABAT");
  ASSERT_TRUE(tape_is(rows({{"700", "NSDQ"}}))) << sim.output();
  EXPECT_TRUE(status_reads("Filter: \u2265 500 \u00b7 2 hidden"));
  ASSERT_TRUE(window.wait_until("document.getElementById('stat-buy-volume').textContent === '200'", 30s));
  window.click(window.find_element("#tas-filter-btn"));
  EXPECT_EQ(window.execute("return document.getElementById('tas-filter-min').value;"), json::value("500"));
}

TEST_F(PageTapeTools, TheVenuePanelReadsEachExchangesShareOfTheVolumeAndOfTheBook) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string()});
  auto& window = open_on(sim, {"ABAT"});
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 3", 30s)) << sim.output();

  // `v` typed into a text field is only text.
  window.send_keys(window.find_element("#symbol-input"), "v");
  EXPECT_TRUE(window.execute("return document.getElementById('venue-panel').hidden;").as_bool());
  window.execute("document.getElementById('symbol-input').blur();");

  window.press_keys({"v"});
  constexpr const char* kVenues = R"js(
    return Array.from(document.querySelectorAll('#venue-panel tr[data-exchange]')).map((r) =>
        [r.dataset.exchange].concat(Array.from(r.cells).map((c) => c.textContent)));)js";
  const json::value expected = json::parse(
      R"([["NSDQ","NSDQ","60.0 %","100.0 %","100.0 %"],["ARCA","ARCA","40.0 %","0.0 %","0.0 %"]])");
  EXPECT_TRUE(window.wait_until("JSON.stringify((() => {" + std::string(kVenues) + "})()) === '" +
                                    json::serialize(expected) + "'",
                                30s))
      << json::serialize(window.execute(kVenues));
  EXPECT_EQ(class_of("tas-venue-btn"), "on");
  window.screenshot("page-tape-tools-venues");

  // The button hides it again, and the host stops the shares.
  window.click(window.find_element("#tas-venue-btn"));
  EXPECT_TRUE(window.execute("return document.getElementById('venue-panel').hidden;").as_bool());
}

TEST_F(PageTapeTools, AnExportOfTheConnectionsPrintsWritesAHeaderAndALineEach) {
  std::vector<std::string> script = {book(1)};
  for (int i = 0; i < 300; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "09:30:%02d.%03d", i / 100, i % 100);
    script.push_back(trade(1, time, 10.5 + (i % 3) / 100.0, 100 + i, i % 2 ? "ARCA" : "NSDQ", i == 0 ? 300 : 0));
  }
  script.push_back(R"({"hold":true})");
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", script).string()});
  auto& window = open_on(sim, {"ABAT"});
  ASSERT_TRUE(window.wait_until("document.querySelector('#tas-body tr') && "
                                "document.querySelector('#tas-body tr').cells[2].textContent === '399'",
                                30s))
      << sim.output();

  // The save dialog cannot be driven here: the page's second step, as it follows the dialog.
  const auto file = home_ / "ABAT-trades.csv";
  const auto answer = window.invoke("export_trades", json::object{{"path", file.string()}});
  ASSERT_TRUE(answer.ok) << json::serialize(answer.value);
  EXPECT_EQ(answer.value.at("trades"), json::value(300));
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "time,price,size,exchange,side");
  EXPECT_EQ(lines[1].substr(0, 19), "09:30:00.000,10.5,1");

  // A refusal as the page shows it.
  const auto refused = window.invoke("export_trades", json::object{{"path", "relative.csv"}});
  EXPECT_FALSE(refused.ok);
}

// ----- The tape alone: the trades come from here, through the bridge's emit -----

constexpr const char* kEmptySnapshot =
    R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":1,"pressure":1,)"
    R"("pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,"total_volume":0,"vwap":0})";

// Emits trades of sizes 100 + n (n from arguments[0] up to arguments[1]), then a snapshot,
// which puts them on the tape at once.
constexpr const char* kEmitTrades = R"js(
  const [from, to] = arguments;
  for (let n = from; n < to; n++) {
    window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify(
        {time: '09:30:' + String(n).padStart(5, '0'), price: 10 + (n % 7) / 100, size: 100 + n, exchange: 'NSDQ'}));
  }
  window.__ORVALIS_HOST__.emit('depth-update', arguments[2]);
  return true;)js";

// The text of the tape's row under the top of its view, below the column headers.
constexpr const char* kRowUnderTheTop = R"js(
  const box = document.getElementById('tas-scroll').getBoundingClientRect();
  const at = document.elementFromPoint(box.left + 40, box.top + 30);
  const row = at && at.closest('#tas-body tr');
  return row ? row.textContent : null;)js";

TEST_F(PageTapeTools, ScrolledAwayFromItsTopTheTapeHoldsStillUntilTheReaderComesBack) {
  auto& window = open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"});
  ASSERT_TRUE(window.wait_until("preferencesLoaded", 30s));
  window.execute(kEmitTrades, json::array{0, 230, kEmptySnapshot});
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 200", 30s));

  window.execute("document.getElementById('tas-scroll').scrollTop = 600;");
  ASSERT_TRUE(window.wait_until("tape.isPaused()", 30s));
  const json::value before = window.execute(kRowUnderTheTop);
  ASSERT_TRUE(before.is_string());
  const json::value top = window.execute("return document.querySelector('#tas-body tr').textContent;");

  window.execute(kEmitTrades, json::array{230, 280, kEmptySnapshot});
  ASSERT_TRUE(window.wait_until("!document.getElementById('tas-new').hidden", 30s));
  EXPECT_EQ(text("tas-new"), "50 new");
  EXPECT_EQ(window.execute(kRowUnderTheTop), before);
  // The rows on screen stay, the cap waits: the same 200 rows as before.
  EXPECT_EQ(window.execute("return document.querySelectorAll('#tas-body tr').length;"), json::value(200));
  EXPECT_EQ(window.execute("return document.querySelector('#tas-body tr').textContent;"), top);
  window.execute_async("const done = arguments[arguments.length - 1];"
                       "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  window.screenshot("page-tape-tools-paused");

  // A click on the marker: the newest print on top, the cap in force.
  window.click(window.find_element("#tas-new"));
  ASSERT_TRUE(window.wait_until("document.getElementById('tas-new').hidden", 30s));
  EXPECT_EQ(window.execute("return document.querySelector('#tas-body tr').cells[2].textContent;"), json::value("379"));
  EXPECT_EQ(window.execute("return document.querySelectorAll('#tas-body tr').length;"), json::value(200));
  EXPECT_EQ(window.execute("return document.getElementById('tas-scroll').scrollTop;"), json::value(0));

  // Scrolling back to the top resumes as well.
  window.execute("document.getElementById('tas-scroll').scrollTop = 300;");
  ASSERT_TRUE(window.wait_until("tape.isPaused()", 30s));
  window.execute(kEmitTrades, json::array{280, 285, kEmptySnapshot});
  ASSERT_TRUE(window.wait_until("document.getElementById('tas-new').textContent === '5 new'", 30s));
  window.execute("document.getElementById('tas-scroll').scrollTop = 0;");
  ASSERT_TRUE(window.wait_until("!tape.isPaused() && document.getElementById('tas-new').hidden", 30s));
  EXPECT_EQ(window.execute("return document.querySelector('#tas-body tr').cells[2].textContent;"), json::value("384"));
}

TEST_F(PageTapeTools, TheTwoTiersBelowTheLargePrintsHaveClassesAndEmphasisOfTheirOwn) {
  auto& window = open({"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld",
                       "--large-print", "10000", "--tape-tiers", "1000,5000"});
  ASSERT_TRUE(window.wait_until("preferencesLoaded", 30s));
  window.execute(R"js(
    for (const size of [999, 1000, 4999, 5000, 9999, 10000]) {
      window.__ORVALIS_HOST__.emit('trade-update', JSON.stringify({time: '09:30:00', price: 10, size, exchange: 'NSDQ'}));
    }
    window.__ORVALIS_HOST__.emit('depth-update', arguments[0]);)js",
                 json::array{kEmptySnapshot});
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 6", 30s));
  const json::value classes = window.execute(R"js(
    return Array.from(document.querySelectorAll('#tas-body tr')).reverse().map((r) =>
        [r.className, getComputedStyle(r.cells[1]).fontWeight]);)js");
  EXPECT_EQ(classes, json::parse(R"([["tas-flat","400"],["tas-flat tas-tier-1","600"],["tas-flat tas-tier-1","600"],)"
                                 R"(["tas-flat tas-tier-2","700"],["tas-flat tas-tier-2","700"],)"
                                 R"(["tas-flat tas-large","700"]])"));
}

}  // namespace
