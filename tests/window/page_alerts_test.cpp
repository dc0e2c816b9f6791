// The trader's alerts in the real program window: the alerts panel driven through its
// controls and keys, the marks of alert prices on the ladder and the chart, the ladder's
// click-to-fill, and alerts of every kind followed from the relay's prints and LULD band to
// the desktop's notification service (a stand-in on a private session bus), the window's
// banner and the alerts file, across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_notification_service.hpp"
#include "page_session.hpp"
#include "page_window_test.hpp"
#include "private_session_bus.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::FakeNotificationService;
using orvalis::testing::InvokeResult;
using orvalis::testing::NotifyCall;
using orvalis::testing::PrivateSessionBus;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
using orvalis::testing::page::l2_url;
using orvalis::testing::page::luld_url;
using orvalis::testing::page::write_script;
using ::testing::HasSubstr;
namespace keys = orvalis::testing::keys;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string kAtOrAbove = "\u2265";
const std::string kAtOrBelow = "\u2264";

// Polls `done` until it holds; false at the deadline.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds deadline = 30s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// ABAT's book: bids 10.50, 10.49, 10.48; asks 10.51, 10.52, 10.53; then one print at 10.51.
// The connection then stays open with nothing more.
std::vector<std::string> quiet_market() {
  return {
      R"({"send":{"type":"snapshot","bids":[)"
      R"({"position":0,"price":10.5,"size":300,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.49,"size":200,"exchange":"ARCA"},)"
      R"({"position":2,"price":10.48,"size":100,"exchange":"EDGX"}],"asks":[)"
      R"({"position":0,"price":10.51,"size":400,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.52,"size":100,"exchange":"ARCA"},)"
      R"({"position":2,"price":10.53,"size":100,"exchange":"MEMX"}]}})",
      R"({"delay_ms":100,"send":{"type":"trade","time":"09:30:00.001","price":10.51,"size":100,"exchange":"NSDQ"}})",
  };
}

// The alerts panel's list: each item's condition, repeat mark, state and class.
constexpr const char* kListedAlerts = R"js(
  return Array.from(document.querySelectorAll('#alerts-list .alert-item')).map((item) => [
    item.querySelector('.alert-condition').textContent, item.querySelector('.alert-repeats').textContent,
    item.querySelector('.alert-state').textContent, item.className]);)js";

// The ladder's rows as [row class, bid price, ask price].
constexpr const char* kLadderPrices = R"js(
  return Array.from(document.querySelectorAll('#book-body tr')).map((r) =>
      [r.className, r.cells[2].textContent, r.cells[4].textContent]);)js";

class PageAlerts : public orvalis::testing::page::PageWindowTest {
 protected:
  PageAlerts() : PageWindowTest("page-alerts") {}

  // The program on the quiet market, connected to ABAT, once its ladder and tape are in.
  WindowHarness& open_on_quiet_market(RelaySimProcess& sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"ABAT", "--remote", l2_url(sim), "--luld-ws-url", luld_url(sim)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto& window = open(std::move(args));
    EXPECT_TRUE(window.wait_until("document.querySelectorAll('#book-body tr').length === 3 && "
                                  "document.querySelectorAll('#tas-body tr').length === 1",
                                  60s))
        << window.log();
    focus_page();
    return window;
  }

  // Blurs whatever has the focus, so that letters act as shortcuts.
  void focus_page() { window_->execute("document.activeElement && document.activeElement.blur(); return true;"); }

  bool panel_open() { return window_->execute("return !document.getElementById('alerts-panel').hidden;").as_bool(); }
  json::value listed() { return window_->execute(kListedAlerts); }
  std::string value_of(const std::string& id) {
    return std::string(
        window_->execute("return document.getElementById(arguments[0]).value;", json::array{json::value(id)}).as_string());
  }
  void set_value(const std::string& id, const std::string& value) {
    window_->execute("document.getElementById(arguments[0]).value = arguments[1]; return true;",
                     json::array{json::value(id), json::value(value)});
  }

  json::array alerts_in_host() {
    const InvokeResult result = window_->invoke("list_alerts");
    EXPECT_TRUE(result.ok) << result.value;
    return result.value.is_array() ? result.value.as_array() : json::array{};
  }

  json::value add_alert(const std::string& symbol, const std::string& kind, double value) {
    const InvokeResult result = window_->invoke("add_alert", {{"symbol", symbol}, {"kind", kind}, {"value", value}});
    EXPECT_TRUE(result.ok) << result.value;
    return result.value;
  }

  void click(const std::string& css) { window_->click(window_->find_element(css)); }

  // Clicks the ladder's price cell showing `price` on the given side.
  void click_ladder_price(const std::string& side, const std::string& price) {
    const std::string id = std::string(window_->execute(R"js(
      const cell = Array.from(document.querySelectorAll('#book-body .' + arguments[0]))
          .find((c) => c.textContent === arguments[1]);
      if (!cell) return '';
      cell.id = 'clicked-price';
      return cell.id;)js", json::array{json::value(side + "-price"), json::value(price)}).as_string());
    ASSERT_EQ(id, "clicked-price") << "no " << side << " price " << price << " on the ladder";
    click("#clicked-price");
    window_->execute("document.getElementById('clicked-price').removeAttribute('id'); return true;");
  }
};

TEST_F(PageAlerts, ThePanelOpensByKeyAndBellAddsListsRemovesAndShowsRefusals) {
  RelaySimProcess sim({"--quiet", "--script", write_script(scripts_, "market.jsonl", quiet_market()).string()});
  auto& window = open_on_quiet_market(sim);
  EXPECT_FALSE(panel_open());
  EXPECT_EQ(listed(), json::array{}) << "no alerts yet";
  EXPECT_EQ(text("alerts-list"), "No alerts");

  // `a` opens it on the window's symbol, ready for a value; the bell shows it is open.
  window.press_keys({"a"});
  ASSERT_TRUE(window.wait_until("!document.getElementById('alerts-panel').hidden", 10s));
  EXPECT_EQ(value_of("alert-value"), "") << "the key typed its letter into the value field";
  EXPECT_EQ(value_of("alert-symbol"), "ABAT");
  EXPECT_EQ(value_of("alert-kind"), "price_above");
  EXPECT_EQ(window.execute("return document.activeElement.id;"), "alert-value");
  EXPECT_THAT(class_of("alerts-btn"), HasSubstr("active"));

  // Typed into the value field, letters and "-" are text, not shortcuts; Enter adds.
  const std::string value_field = window.find_element("#alert-value");
  window.send_keys(value_field, "a-");
  EXPECT_TRUE(panel_open());
  EXPECT_EQ(text("depth-value"), "15");
  set_value("alert-value", "");
  window.send_keys(value_field, "10.6");
  window.press_keys({keys::kEnter});
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 1", 30s));
  EXPECT_EQ(listed(), json::array({json::array({"ABAT " + kAtOrAbove + " 10.60", "", "armed", "alert-item alert-armed"})}));
  EXPECT_EQ(value_of("alert-value"), "") << "the field is ready for the next alert";
  json::array host = alerts_in_host();
  ASSERT_EQ(host.size(), 1u);
  const json::value first_id = host[0].at("id");
  EXPECT_EQ(host[0], (json::value{{"id", first_id}, {"symbol", "ABAT"}, {"kind", "price_above"}, {"value", 10.6},
                                  {"repeat", false}, {"armed", true}}));
  EXPECT_THAT(class_of("alerts-btn"), HasSubstr("has-alerts"));

  // Refusals read as a trader's words and store nothing; the host's own texts, which name
  // the argument for any caller, stay as they are.
  struct Refused {
    std::string symbol, kind, value, shown;
  };
  const std::string too_long(33, 'A');
  for (const Refused& refused : {Refused{"ABAT", "price_above", "", "The price must be a positive number"},
                                 Refused{"ABAT", "price_below", "-3", "The price must be a positive number"},
                                 Refused{"ABAT", "price_above", "ten", "The price must be a positive number"},
                                 Refused{"ABAT", "luld_near", "0", "The percentage must be a positive number"},
                                 Refused{"ABAT", "large_print", "-5", "The size must be a positive number of shares"},
                                 Refused{"  ", "price_above", "5", "Enter a symbol"},
                                 Refused{too_long, "price_above", "5", "The symbol is too long: at most 32 characters"}}) {
    set_value("alert-symbol", refused.symbol);
    set_value("alert-kind", refused.kind);
    set_value("alert-value", refused.value);
    click("#alert-add");
    ASSERT_TRUE(window.wait_until("!document.getElementById('alert-error').hidden", 30s)) << refused.value;
    EXPECT_EQ(text("alert-error"), refused.shown) << refused.symbol << " " << refused.value;
    EXPECT_EQ(alerts_in_host().size(), 1u) << refused.symbol << " " << refused.value;
    window.execute("document.getElementById('alert-error').hidden = true; return true;");
  }
  set_value("alert-symbol", "ABAT");
  set_value("alert-kind", "price_above");
  const InvokeResult direct =
      window.invoke("add_alert", {{"symbol", "ABAT"}, {"kind", "price_above"}, {"value", nullptr}, {"repeat", false}});
  EXPECT_FALSE(direct.ok);
  EXPECT_EQ(direct.value, "invalid args `value` for command `add_alert`: expected a positive finite number");

  // A repeating large-print alert through the kind list, the repeat box and the button; a
  // value typed with a thousands separator. The error line goes with the success.
  click("#alert-kind option[value='large_print']");
  EXPECT_EQ(window.execute("return document.getElementById('alert-value').placeholder;"), "Shares");
  set_value("alert-value", "10,000");
  click("#alert-repeat");
  click("#alert-add");
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 2", 30s));
  EXPECT_EQ(window.execute("return document.getElementById('alert-error').hidden;"), true);
  EXPECT_EQ(listed().at(1), json::array({"ABAT print " + kAtOrAbove + " 10,000 shares", "\u21bb", "armed",
                                         "alert-item alert-armed"}));
  host = alerts_in_host();
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[1].at("kind"), "large_print");
  EXPECT_EQ(host[1].at("value"), 10000);
  EXPECT_EQ(host[1].at("repeat"), true);

  // An alert added elsewhere (another window, a command) reaches the list by itself.
  add_alert("zzzz", "luld_near", 1.5);
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 3", 30s));
  EXPECT_EQ(listed().at(2).at(0), "ZZZZ within 1.5% of a LULD limit");

  // Removing: the first alert's button; the host agrees and keeps the order of the rest.
  click("#alerts-list .alert-item:first-child .alert-remove");
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 2", 30s));
  host = alerts_in_host();
  ASSERT_EQ(host.size(), 2u);
  EXPECT_NE(host[0].at("id"), first_id);
  EXPECT_EQ(host[0].at("kind"), "large_print");
  EXPECT_EQ(host[1].at("symbol"), "ZZZZ");
  window.screenshot("page-alerts-panel");

  // Escape closes the panel, not opening the settings dialog; the next Escape opens it.
  window.press_keys({keys::kEscape});
  ASSERT_TRUE(window.wait_until("document.getElementById('alerts-panel').hidden", 10s));
  EXPECT_EQ(class_of("settings-overlay"), "modal-overlay hidden");
  EXPECT_THAT(class_of("alerts-btn"), ::testing::Not(HasSubstr("active")));
  window.press_keys({keys::kEscape});
  ASSERT_TRUE(window.wait_until("!document.getElementById('settings-overlay').classList.contains('hidden')", 10s));
  // With the settings dialog open, `a` is not a shortcut.
  focus_page();
  window.press_keys({"a"});
  EXPECT_FALSE(panel_open());
  window.press_keys({keys::kEscape});
  ASSERT_TRUE(window.wait_until("document.getElementById('settings-overlay').classList.contains('hidden')", 10s));

  // The bell opens and closes it; `a` closes it too.
  click("#alerts-btn");
  EXPECT_TRUE(panel_open());
  click("#alerts-btn");
  EXPECT_FALSE(panel_open());
  focus_page();
  window.press_keys({"A"});
  EXPECT_TRUE(panel_open());
  focus_page();
  window.press_keys({"a"});
  EXPECT_FALSE(panel_open());

  // In the toolbar's symbol field `a` is a letter of the symbol.
  window.execute("document.getElementById('symbol-input').focus(); return true;");
  window.press_keys({"a"});
  EXPECT_FALSE(panel_open());
  EXPECT_EQ(value_of("symbol-input"), "ABATa");
}

// After every snapshot emitted, the ladder on screen against a rebuild, and its marked
// prices as "bid 10.49" / "ask 10.52".
constexpr const char* kEmitAndReadMarks = R"js(
  const body = document.getElementById('book-body');
  const results = [];
  for (const snapshot of arguments[0]) {
    window.__ORVALIS_HOST__.emit('depth-update', snapshot);
    const p = JSON.parse(snapshot);
    const marked = [];
    for (const row of body.rows) {
      if (row.classList.contains('alert-mark-bid')) marked.push('bid ' + row.cells[2].textContent);
      if (row.classList.contains('alert-mark-ask')) marked.push('ask ' + row.cells[4].textContent);
    }
    results.push({ same: body.innerHTML === ladder.rebuild(p.bids, p.asks).innerHTML, marked });
  }
  return results;)js";

std::string book(const std::vector<double>& bids, const std::vector<double>& asks) {
  const auto levels = [](const std::vector<double>& prices) {
    json::array out;
    for (double price : prices) {
      out.push_back({{"price", price}, {"total_size", 100}, {"exchanges", json::array{json::array{"NSDQ", 100}}}});
    }
    return out;
  };
  return json::serialize(json::object{{"bids", levels(bids)}, {"asks", levels(asks)}, {"spread", nullptr},
                                      {"best_bid", nullptr}, {"best_ask", nullptr}, {"update_count", 1},
                                      {"pressure", 1}, {"pressure_z", nullptr}, {"cumulative_delta", 0},
                                      {"upticks", 0}, {"downticks", 0}, {"total_volume", 0}, {"vwap", 0}});
}

TEST_F(PageAlerts, AlertPricesAreMarkedOnTheLadderAndTheChartAndALadderClickFillsInAnAlert) {
  RelaySimProcess sim({"--quiet", "--script", write_script(scripts_, "market.jsonl", quiet_market()).string()});
  auto& window = open_on_quiet_market(sim, {"--chart"});

  // Price alerts of the window's symbol are marked; another symbol's and other kinds are not.
  add_alert("ABAT", "price_above", 10.52);
  add_alert("abat", "price_below", 10.49);
  add_alert("ZZZZ", "price_below", 10.5);
  add_alert("ABAT", "large_print", 10.51);
  const json::value removable = add_alert("ABAT", "price_above", 10.53);
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#book-body tr[class*=alert-mark]').length === 2", 30s))
      << window.execute(kLadderPrices);
  EXPECT_EQ(window.execute(kLadderPrices), json::parse(R"([
    ["price-color-0", "10.50", "10.51"],
    ["price-color-1 alert-mark-bid alert-mark-ask", "10.49", "10.52"],
    ["price-color-2 alert-mark-ask", "10.48", "10.53"]])"));
  // The mark is seen: the price cell is no longer on its band.
  EXPECT_NE(window.execute("return getComputedStyle(document.querySelector('#book-body tr:nth-child(2) .ask-price')).backgroundColor;"),
            window.execute("return getComputedStyle(document.querySelector('#book-body tr:nth-child(2)')).backgroundColor;"));

  // A removed alert takes its mark with it.
  ASSERT_TRUE(window.invoke("remove_alert", {{"id", removable.at("id")}}).ok);
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#book-body tr[class*=alert-mark]').length === 1", 30s));

  // The marks follow their prices through the ladder's patches, exactly as a rebuild
  // places them: the marked levels move up and down, change sides (a price is marked on
  // whichever side shows it), leave and come back.
  json::array snapshots{book({10.49, 10.48}, {10.52, 10.53}), book({10.5, 10.49}, {10.51, 10.52}),
                        book({10.52}, {10.49}), book({}, {}), book({10.47, 10.46}, {10.53, 10.54}),
                        book({10.5, 10.49, 10.48}, {10.51, 10.52, 10.53})};
  const json::value marks = window.execute(kEmitAndReadMarks, json::array{std::move(snapshots)});
  EXPECT_EQ(marks, json::parse(R"([
    {"same": true, "marked": ["bid 10.49", "ask 10.52"]},
    {"same": true, "marked": ["bid 10.49", "ask 10.52"]},
    {"same": true, "marked": ["bid 10.52", "ask 10.49"]},
    {"same": true, "marked": []},
    {"same": true, "marked": []},
    {"same": true, "marked": ["bid 10.49", "ask 10.52"]}])"));

  // On the chart: a line at each marked price in the overlay, where the chart draws that
  // price, and nothing between the lines.
  ASSERT_TRUE(window.wait_until("alertMarks.chartLines().length === 2", 30s))
      << window.execute("return alertMarks.chartLines();");
  const json::value chart = window.execute(R"js(
    const overlay = document.getElementById('chart-alert-lines');
    const context = overlay.getContext('2d');
    const time = performance.now() - 1000;
    return alertMarks.chartLines().map((line) => {
      const at = priceChart.pixelOf(line.price, time);
      const on = context.getImageData(20, line.y, 1, 1).data;
      const off = context.getImageData(20, line.y + 4, 1, 1).data;
      return { price: line.price, same: at.y === line.y, on: Array.from(on), offAlpha: off[3],
               size: [overlay.width === document.getElementById('chart-canvas').width,
                      overlay.height === document.getElementById('chart-canvas').height] };
    });)js");
  ASSERT_EQ(chart.as_array().size(), 2u) << chart;
  for (const auto& line : chart.as_array()) {
    EXPECT_EQ(line.at("same"), true) << line;
    EXPECT_EQ(line.at("size"), json::array({true, true})) << line;
    EXPECT_EQ(line.at("offAlpha"), 0) << line;
    const auto& on = line.at("on").as_array();
    // Amber: strong red, middling green, little blue, opaque.
    EXPECT_GT(on.at(0).to_number<int>(), 200) << line;
    EXPECT_GT(on.at(1).to_number<int>(), 100) << line;
    EXPECT_LT(on.at(2).to_number<int>(), 90) << line;
    EXPECT_GT(on.at(3).to_number<int>(), 200) << line;
  }
  // The lines do not take the pointer: the chart's crosshair still works under them.
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('chart-alert-lines')).pointerEvents;"),
            "none");

  // A click on a price while the panel is closed fills in nothing.
  click_ladder_price("bid", "10.48");
  EXPECT_FALSE(panel_open());
  focus_page();
  window.press_keys({"a"});
  ASSERT_TRUE(panel_open());
  set_value("alert-symbol", "");
  // With the last print at 10.51: a price under it waits for a fall, over it for a rise, and
  // at it (an ask) for a rise.
  struct Fill {
    std::string side, price, kind;
  };
  for (const Fill& fill : {Fill{"bid", "10.48", "price_below"}, Fill{"ask", "10.53", "price_above"},
                           Fill{"bid", "10.50", "price_below"}, Fill{"ask", "10.51", "price_above"}}) {
    click_ladder_price(fill.side, fill.price);
    EXPECT_EQ(value_of("alert-kind"), fill.kind) << fill.price;
    EXPECT_EQ(value_of("alert-value"), fill.price);
    EXPECT_EQ(value_of("alert-symbol"), "ABAT");
    EXPECT_EQ(window.execute("return document.activeElement.id;"), "alert-value");
  }
  click_ladder_price("bid", "10.50");
  window.press_keys({keys::kEnter});
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 5", 30s));
  EXPECT_EQ(listed().at(4).at(0), json::value("ABAT " + kAtOrBelow + " 10.50"));
  ASSERT_TRUE(window.wait_until("document.querySelector('#book-body tr:first-child').classList.contains('alert-mark-bid')", 30s));
}

// ABAT's market for the desktop test: a book, then prints that fire the alerts the test sets
// and others that must fire nothing more. The last print, 9.99, is within 1.5% of the LULD
// band's lower limit (9.90); no other is near a limit.
std::vector<std::string> firing_market() {
  const auto trade = [](const std::string& time, const std::string& price, int size, const std::string& exchange) {
    return R"({"delay_ms":50,"send":{"type":"trade","time":"09:30:00.)" + time + R"(","price":)" + price +
           R"(,"size":)" + std::to_string(size) + R"(,"exchange":")" + exchange + R"("}})";
  };
  return {
      R"({"send":{"type":"snapshot","bids":[{"position":0,"price":10.4,"size":300,"exchange":"NSDQ"}],)"
      R"("asks":[{"position":0,"price":10.6,"size":300,"exchange":"NSDQ"}]}})",
      trade("001", "10.4", 100, "NSDQ"),     // nothing
      trade("002", "10.52", 300, "NSDQ"),    // at or above 10.50, and at or above 10.51
      trade("003", "10.55", 100, "ARCA"),    // both disarmed: nothing
      trade("004", "10.45", 100, "ARCA"),
      trade("005", "10.6", 100, "ARCA"),     // nothing: they do not repeat
      trade("006", "10.5", 20000, "ARCA"),   // a print of at least 10,000
      trade("007", "10.5", 15000, "ARCA"),   // nothing
      trade("008", "9.99", 100, "IEX"),      // at or below 10.00, and near the limit down: the last
  };
}

std::vector<std::string> firing_band() {
  return {R"({"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":9.9,"indicator":"A"}}})"};
}

TEST_F(PageAlerts, EachKindFiresOnceToTheDesktopAndTheBannerAndStaysFiredAfterARestart) {
  PrivateSessionBus bus;
  FakeNotificationService service(bus.address());
  RelaySimProcess sim({"--quiet", "--script", write_script(scripts_, "market.jsonl", firing_market()).string(),
                       "--luld-script", write_script(scripts_, "band.jsonl", firing_band()).string()});
  const std::vector<std::string> args = {"--remote", l2_url(sim), "--luld-ws-url", luld_url(sim), "--luld-enabled"};
  // The program's desktop: the private bus and no sound out of the test machine.
  const std::map<std::string, std::string> desktop = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                      {"CANBERRA_DRIVER", "null"}};
  auto& window = open(args, desktop);

  // The first alert through the panel, on a symbol typed there (the window has none yet).
  click("#alerts-btn");
  ASSERT_TRUE(panel_open());
  EXPECT_EQ(value_of("alert-symbol"), "");
  window.send_keys(window.find_element("#alert-symbol"), "abat");
  window.send_keys(window.find_element("#alert-value"), "10.50");
  click("#alert-add");
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 1", 30s))
      << text("alert-error");
  add_alert("ABAT", "large_print", 10000);
  add_alert("ABAT", "price_below", 10);
  add_alert("ABAT", "price_above", 10.51);
  // The band and the trades come on two connections, in either order: the alert fires on
  // whichever completes the picture, the band against the last print or the print against
  // the band, and once.
  add_alert("ABAT", "luld_near", 1.5);
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-item').length === 5", 30s));
  click("#alerts-close");

  ASSERT_TRUE(window.invoke("connect", {{"symbol", "ABAT"}, {"depth", 15}}).ok);
  ASSERT_TRUE(service.wait_for_calls(5, 60s)) << service.calls().size() << "\n" << window.log();

  // The desktop heard of each alert once, in the order they fired: the last print's alerts
  // came last, so a repeat of any other would have come before them.
  const std::vector<NotifyCall> calls = service.calls();
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ABAT " + kAtOrAbove + " 10.50", "ABAT 10.52 " + kAtOrAbove + " 10.50 (NSDQ 300)"},
      {"ABAT " + kAtOrAbove + " 10.51", "ABAT 10.52 " + kAtOrAbove + " 10.51 (NSDQ 300)"},
      {"ABAT print " + kAtOrAbove + " 10,000 shares", "ABAT 20,000 " + kAtOrAbove + " 10,000 shares at 10.50 (ARCA)"},
      {"ABAT " + kAtOrBelow + " 10.00", "ABAT 9.99 " + kAtOrBelow + " 10.00 (IEX 100)"},
      {"ABAT within 1.5% of a LULD limit", "ABAT 9.99 within 1.5% of limit down 9.90 (IEX 100)"},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].summary, expected[i].first) << i;
    EXPECT_EQ(calls[i].body, expected[i].second) << i;
    EXPECT_EQ(calls[i].app_name, "Orvalis") << i;
    EXPECT_EQ(calls[i].replaces_id, 0u) << i;
  }

  // The window's banner: every fired alert until dismissed, newest first, three shown and
  // the rest counted.
  ASSERT_TRUE(window.wait_until("!document.getElementById('alert-banner').hidden && "
                                "document.getElementById('alert-banner-more').textContent === '+2 more'",
                                30s));
  const char* banner_texts =
      "return Array.from(document.querySelectorAll('#alert-banner-lines .alert-banner-text'))"
      ".map((line) => line.textContent);";
  EXPECT_EQ(window.execute(banner_texts), json::array({"09:30:00.008  " + expected[4].second,
                                                       "09:30:00.008  " + expected[3].second,
                                                       "09:30:00.006  " + expected[2].second}));
  window.screenshot("page-alerts-banner");
  // Dismissing the second line brings up the next.
  click("#alert-banner-lines .alert-banner-line:nth-child(2) .alert-banner-dismiss");
  EXPECT_EQ(window.execute(banner_texts), json::array({"09:30:00.008  " + expected[4].second,
                                                       "09:30:00.006  " + expected[2].second,
                                                       "09:30:00.002  " + expected[1].second}));
  EXPECT_EQ(text("alert-banner-more"), "+1 more");
  click("#alert-banner-dismiss-all");
  EXPECT_EQ(window.execute("return document.getElementById('alert-banner').hidden;"), true);

  // The list follows: all five fired. The file holds them disarmed, for the owner only.
  click("#alerts-btn");
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#alerts-list .alert-fired').length === 5", 30s))
      << window.execute(kListedAlerts);
  const auto file = home_ / ".config" / "quillmere" / "alerts.json";
  const auto disarmed_in_file = [&] {
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json::error_code error;
    const json::value parsed = json::parse(content, error);
    if (error || !parsed.is_object() || !parsed.as_object().contains("alerts")) return false;
    const auto& alerts = parsed.at("alerts").as_array();
    return alerts.size() == 5 &&
           std::all_of(alerts.begin(), alerts.end(), [](const json::value& a) { return a.at("armed") == false; });
  };
  ASSERT_TRUE(wait_for(disarmed_in_file)) << file;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const json::array before_restart = alerts_in_host();

  // Started again: the same alerts, fired ones disarmed, and nothing new on the desktop.
  window_.reset();
  auto& again = open(args, desktop);
  EXPECT_EQ(alerts_in_host(), before_restart);
  focus_page();
  again.press_keys({"a"});
  ASSERT_TRUE(again.wait_until("document.querySelectorAll('#alerts-list .alert-fired').length === 5", 30s))
      << again.execute(kListedAlerts);
  EXPECT_EQ(listed().at(0), json::array({"ABAT " + kAtOrAbove + " 10.50", "", "fired", "alert-item alert-fired"}));
  EXPECT_EQ(service.calls().size(), 5u);
}

}  // namespace
