// The whole program in a real window: orvalis-gui under Xvfb and WebKitWebDriver, fed by
// the simulated relay playing a fixed scenario, so every number the trader sees is known
// in advance. Each test shares one window start across its steps (starts are slow).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "webdriver_client.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::InvokeResult;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WebDriverClient;
using orvalis::testing::WebDriverError;
using orvalis::testing::WindowHarness;
using orvalis::testing::page::l2_url;
using orvalis::testing::page::luld_url;
using orvalis::testing::page::write_script;
namespace keys = orvalis::testing::keys;
namespace json = boost::json;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The WebDriver port of the driver this test process started (the harness keeps it to
// itself): the one WebKitWebDriver child of this process, found through /proc.
std::optional<unsigned short> driver_port() {
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != self) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    for (auto& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find("WebKitWebDriver") == std::string::npos) continue;
    const auto flag = cmdline.find("--port=");
    if (flag == std::string::npos) continue;
    return static_cast<unsigned short>(std::stoul(cmdline.substr(flag + 7)));
  }
  return std::nullopt;
}

// Alert boxes through the W3C user-prompt endpoints.
class Alerts {
 public:
  Alerts(unsigned short port, std::string session) : client_(port), session_(std::move(session)) {}

  // The text of the open alert, waiting up to `deadline` for one to appear.
  std::optional<std::string> wait_for_text(std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      try {
        return std::string(
            client_.request(boost::beast::http::verb::get, path("/alert/text"), std::nullopt, 20s).as_string());
      } catch (const WebDriverError& error) {
        if (error.error() != "no such alert") throw;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }

  void dismiss() {
    client_.request(boost::beast::http::verb::post, path("/alert/dismiss"), json::value(json::object{}), 20s);
  }

 private:
  std::string path(const std::string& tail) const { return "/session/" + session_ + tail; }

  WebDriverClient client_;
  std::string session_;
};

// One market for ABAT. Bids: a 10.50 level quoted by three exchanges (one without a
// name), 10.49, then ten single-exchange levels down to 10.39: twelve levels in all.
// Asks: 10.51, a 10.52 level of two exchanges, and 10.53, which a later depth message
// resizes. Five trades follow, the last one below a dollar.
std::vector<std::string> market_scenario() {
  std::string bids =
      R"({"position":0,"price":10.5,"size":300,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.5,"size":200,"exchange":"ARCA"},)"
      R"({"position":2,"price":10.5,"size":100,"exchange":""},)"
      R"({"position":3,"price":10.49,"size":150,"exchange":"EDGX"})";
  const char* lower[] = {"10.48", "10.47", "10.46", "10.45", "10.44",
                         "10.43", "10.42", "10.41", "10.40", "10.39"};
  for (int i = 0; i < 10; ++i) {
    bids += R"(,{"position":)" + std::to_string(4 + i) + R"(,"price":)" + lower[i] +
            R"(,"size":100,"exchange":"BATS"})";
  }
  const std::string asks =
      R"({"position":0,"price":10.51,"size":400,"exchange":"NSDQ"},)"
      R"({"position":1,"price":10.52,"size":100,"exchange":"ARCA"},)"
      R"({"position":2,"price":10.52,"size":50,"exchange":"IEX"},)"
      R"({"position":3,"price":10.53,"size":100,"exchange":"MEMX"})";
  return {
      R"({"send":{"type":"contract_info","long_name":"Acme Corp","industry":"Tech","category":""}})",
      R"({"send":{"type":"rt_volume","total_volume":1500,"vwap":10.515625}})",
      R"({"delay_ms":300,"send":{"type":"snapshot","bids":[)" + bids + R"(],"asks":[)" + asks + R"(]}})",
      R"({"delay_ms":200,"send":{"type":"trade","time":"09:30:00.001","price":10.5,"size":100,"exchange":"NSDQ"}})",
      R"({"send":{"type":"trade","time":"09:30:00.002","price":10.52,"size":200,"exchange":"ARCA"}})",
      R"({"send":{"type":"trade","time":"09:30:00.003","price":10.51,"size":50}})",
      R"({"send":{"type":"trade","time":"09:30:00.004","price":10.51,"size":75,"exchange":"IEX"}})",
      R"({"send":{"type":"trade","time":"09:30:00.005","price":0.5,"size":10,"exchange":"X"}})",
      R"({"delay_ms":400,"send":{"type":"depth","position":3,"operation":1,"side":"ask","price":10.53,"size":250,"exchange":"MEMX"}})",
  };
}

// Counts the host's depth-update events next to the page's own listener and keeps the
// last payload, so a test can wait for "one more snapshot" exactly.
constexpr const char* kInstallProbe = R"js(
  window.__e2e = { depthEvents: 0, last: null, statusTexts: [], buttonDisabled: [] };
  window.__ORVALIS__.listen('depth-update', (e) => { window.__e2e.depthEvents++; window.__e2e.last = e.payload; });
  const status = document.getElementById('status-text');
  const button = document.getElementById('connect-btn');
  new MutationObserver(() => window.__e2e.statusTexts.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => window.__e2e.buttonDisabled.push(button.disabled))
      .observe(button, { attributes: true, attributeFilter: ['disabled'] });
  return true;)js";

constexpr const char* kLadderRows = R"js(
  return Array.from(document.querySelectorAll('#book-body tr')).map((r) => ({
    band: r.className,
    cells: Array.from(r.cells).map((c) => c.textContent),
    classes: Array.from(r.cells).map((c) => c.className),
  }));)js";

class PageEndToEnd : public orvalis::testing::page::PageWindowTest {
 protected:
  PageEndToEnd() : PageWindowTest("page") {}

  WindowHarness& open(std::vector<std::string> args) {
    auto& window = PageWindowTest::open(std::move(args));
    window.execute(kInstallProbe);
    return window;
  }

  std::string display_of(const std::string& id) { return orvalis::testing::page::display_of(*window_, id); }

  json::value state() {
    InvokeResult result = window_->invoke("get_state");
    EXPECT_TRUE(result.ok) << result.value;
    return result.value;
  }

  // Polls get_state until `key` holds `expected`.
  bool wait_for_state(const std::string& key, const json::value& expected, std::chrono::seconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    do {
      if (state().at(key) == expected) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  std::int64_t depth_events() { return window_->execute("return window.__e2e.depthEvents;").to_number<std::int64_t>(); }

  // Blur whatever has the focus, so that document-wide keys act as outside the symbol field.
  void focus_page() { window_->execute("document.activeElement && document.activeElement.blur(); return true;"); }

  void press_repeatedly(const std::string& key, int times) {
    json::array steps;
    for (int i = 0; i < times; ++i) {
      steps.push_back({{"type", "keyDown"}, {"value", key}});
      steps.push_back({{"type", "keyUp"}, {"value", key}});
    }
    window_->perform_actions(json::array{{{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(steps)}}});
  }
};

TEST_F(PageEndToEnd, ConnectsAndShowsTheScriptedMarket) {
  RelaySimProcess sim({"--quiet", "--script", write_script(scripts_, "market.jsonl", market_scenario()).string()});
  auto& window = open({"--remote", l2_url(sim), "--luld-ws-url", luld_url(sim)});

  // Start-up state: nothing connected, the symbol field has the focus. The page is ready
  // before the host has answered its first get_state; the stats bars are shown by that answer.
  ASSERT_TRUE(window.wait_until("document.getElementById('stats-bar').style.display !== ''", 30s)) << window.log();
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(class_of("status-dot"), "disconnected");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(text("company-info"), "");
  EXPECT_EQ(display_of("stats-bar"), "flex");
  EXPECT_EQ(display_of("volume-bar"), "flex");
  EXPECT_EQ(window.execute("return document.activeElement.id;"), "symbol-input");
  EXPECT_EQ(text("depth-value"), "15");

  // A blank symbol sends nothing; the host's own check rejects it with its text.
  const std::string symbol_field = window.find_element("#symbol-input");
  window.send_keys(symbol_field, "   ");
  window.click(window.find_element("#connect-btn"));
  window.send_keys(symbol_field, keys::kEnter);
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(window.execute("return document.getElementById('connect-btn').disabled;"), false);
  InvokeResult blank = window.invoke("connect", {{"symbol", "  "}, {"depth", 15}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Symbol cannot be empty");
  EXPECT_FALSE(sim.wait_for_line("subscribed l2", 1s)) << sim.output();

  // Typed lower case with a trailing blank, connected with Enter.
  window.execute("document.getElementById('symbol-input').value = ''; return true;");
  window.send_keys(symbol_field, "abat ");
  try {
    // The window's title changes while the driver delivers the key, which it may report
    // as an error; the outcome is checked below.
    window.press_keys({keys::kEnter});
  } catch (const WebDriverError&) {
  }
  ASSERT_TRUE(sim.wait_for_line("subscribed l2 ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'ABAT'", 30s));
  EXPECT_EQ(window.execute("return document.getElementById('symbol-input').value;"), "ABAT");
  EXPECT_EQ(class_of("status-dot"), "connected");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  EXPECT_EQ(class_of("connect-btn"), "connected");
  EXPECT_EQ(window.execute("return document.getElementById('connect-btn').disabled;"), false);
  // In between, the toolbar said so and the button was locked.
  const json::value seen_texts = window.execute("return window.__e2e.statusTexts;");
  ASSERT_GE(seen_texts.as_array().size(), 2u) << seen_texts;
  EXPECT_EQ(seen_texts.at(0), "Connecting\u2026") << seen_texts;
  EXPECT_EQ(window.execute("return window.__e2e.buttonDisabled[0];"), true);

  // Wait for the whole scenario: every record counted, the tape full, volume in.
  ASSERT_TRUE(window.wait_until(
      "document.getElementById('update-count').textContent === 'Updates: 19'"
      " && document.querySelectorAll('#tas-body tr').length === 5"
      " && document.getElementById('stat-vol').textContent === '2K'"
      " && document.getElementById('company-info').textContent !== ''",
      60s))
      << window.execute("return [document.getElementById('update-count').textContent,"
                        " document.getElementById('stat-vol').textContent,"
                        " document.querySelectorAll('#tas-body tr').length];");

  EXPECT_EQ(text("company-info"), "Acme Corp | Tech / ");

  // Top of book and footer.
  EXPECT_EQ(text("tob-bid"), "10.50");
  EXPECT_EQ(text("tob-ask"), "10.51");
  EXPECT_EQ(text("tob-spread"), "0.0100");
  EXPECT_EQ(text("spread-display"), "Spread: $0.0100");

  // The ladder at depth 15: twelve bid levels, three ask levels.
  const json::value rows = window.execute(kLadderRows);
  ASSERT_EQ(rows.as_array().size(), 15u) << rows;
  const auto cells = [&](std::size_t row) { return rows.at(row).at("cells"); };
  const auto band = [&](std::size_t row) { return rows.at(row).at("band"); };
  const std::string bar = "\u2502";
  EXPECT_EQ(cells(0), json::array({"300", "NSDQ", "10.50", bar, "10.51", "NSDQ", "400"}));
  EXPECT_EQ(cells(1), json::array({"200", "ARCA", "", bar, "", "", ""}));
  EXPECT_EQ(cells(2), json::array({"100", "L1", "", bar, "", "", ""}));
  EXPECT_EQ(cells(3), json::array({"150", "EDGX", "10.49", bar, "10.52", "ARCA", "100"}));
  EXPECT_EQ(cells(4), json::array({"", "", "", bar, "", "IEX", "50"}));
  EXPECT_EQ(cells(5), json::array({"100", "BATS", "10.48", bar, "10.53", "MEMX", "250"}));
  EXPECT_EQ(cells(6), json::array({"100", "BATS", "10.47", bar, "", "", ""}));
  EXPECT_EQ(cells(14), json::array({"100", "BATS", "10.39", bar, "", "", ""}));
  EXPECT_EQ(rows.at(0).at("classes"), json::array({"bid-size", "", "bid-price", "", "ask-price", "", "ask-size"}));
  // Rows of one level share a band; bands repeat every six levels (level 6 is row 9).
  const std::vector<std::string> bands = {"0", "0", "0", "1", "1", "2", "3", "4", "5", "0", "1", "2", "3", "4", "5"};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(band(i), json::value("price-color-" + bands[i])) << "row " << i;
  }
  // The bands take their colours from the style sheet; the cells let the row's colour show.
  EXPECT_EQ(window.execute("return getComputedStyle(document.querySelector('#book-body tr.price-color-3')).backgroundColor;"),
            "rgb(160, 56, 151)");

  // The tape, newest first, coloured against the previous print.
  const json::value tape = window.execute(R"js(
    return Array.from(document.querySelectorAll('#tas-body tr')).map((r) => ({
      cls: r.className, cells: Array.from(r.cells).map((c) => c.textContent),
      classes: Array.from(r.cells).map((c) => c.className) }));)js");
  const json::value expected_tape = json::parse(R"([
    {"cls":"tas-down","cells":["09:30:00.005","0.5000","10","X"],"classes":["","tas-down","tas-down",""]},
    {"cls":"tas-flat","cells":["09:30:00.004","10.51","75","IEX"],"classes":["","tas-flat","tas-flat",""]},
    {"cls":"tas-down","cells":["09:30:00.003","10.51","50",""],"classes":["","tas-down","tas-down",""]},
    {"cls":"tas-up","cells":["09:30:00.002","10.52","200","ARCA"],"classes":["","tas-up","tas-up",""]},
    {"cls":"tas-flat","cells":["09:30:00.001","10.50","100","NSDQ"],"classes":["","tas-flat","tas-flat",""]}
  ])");
  EXPECT_EQ(tape, expected_tape);

  // Statistics of the final book: bids 1750 against asks 800; the best bid never moved.
  EXPECT_EQ(text("stat-pressure"), "2.19");
  EXPECT_EQ(class_of("stat-pressure"), "stat-value stat-bull");
  EXPECT_EQ(text("stat-ticks"), "\u21910 \u21930");
  EXPECT_EQ(class_of("stat-ticks"), "stat-value");
  EXPECT_EQ(text("stat-vol"), "2K");
  EXPECT_EQ(text("stat-vwap"), "10.52");
  EXPECT_EQ(class_of("stat-vol"), "stat-value");
  // Every snapshot leaned to the bids, so the running imbalance is above +0.5.
  EXPECT_EQ(class_of("stat-delta"), "stat-value stat-bull");
  EXPECT_EQ(text("stat-delta").substr(0, 1), "+");

  window.screenshot("page-market");

  // Twenty forced snapshots of the unchanged book fill the pressure window with one value:
  // its z-score is exactly zero.
  for (int i = 0; i < 20; ++i) {
    const auto before = depth_events();
    ASSERT_TRUE(window.invoke("set_depth", {{"depth", 15}}).ok);
    ASSERT_TRUE(window.wait_until("window.__e2e.depthEvents > " + std::to_string(before), 30s)) << i;
  }
  EXPECT_EQ(text("stat-zscore"), "+0.00");
  EXPECT_EQ(class_of("stat-zscore"), "stat-value");

  // Depth keys outside the symbol field: a burst of "-" cuts the ladder to ten levels at
  // once, and only the final depth reaches the host.
  focus_page();
  press_repeatedly("-", 7);
  EXPECT_EQ(text("depth-value"), "10");
  EXPECT_EQ(window.execute("return document.getElementById('depth-slider').value;"), "10");
  EXPECT_EQ(window.execute("return document.querySelectorAll('#book-body tr').length;"), 13);
  EXPECT_TRUE(wait_for_state("depth", 10));
  ASSERT_TRUE(window.wait_until("window.__e2e.last.bids.length === 10", 30s));
  // At the lower bound "-" sends nothing: no refresh snapshot follows.
  {
    const auto before = depth_events();
    press_repeatedly("-", 1);
    EXPECT_FALSE(window.wait_until("window.__e2e.depthEvents > " + std::to_string(before), 1500ms));
    EXPECT_EQ(text("depth-value"), "10");
  }
  // Up to the upper bound and beyond it.
  press_repeatedly("+", 45);
  EXPECT_EQ(text("depth-value"), "50");
  EXPECT_TRUE(wait_for_state("depth", 50));
  ASSERT_TRUE(window.wait_until("window.__e2e.last.bids.length === 12", 30s));
  EXPECT_EQ(window.execute("return document.querySelectorAll('#book-body tr').length;"), 15);
  {
    const auto before = depth_events();
    press_repeatedly("=", 1);
    EXPECT_FALSE(window.wait_until("window.__e2e.depthEvents > " + std::to_string(before), 1500ms));
    EXPECT_EQ(text("depth-value"), "50");
  }
  // The slider: a drag through several values sends the last one only.
  window.execute(R"js(
    const slider = document.getElementById('depth-slider');
    for (const v of ['30', '20', '11']) { slider.value = v; slider.dispatchEvent(new Event('input')); }
    return true;)js");
  EXPECT_EQ(text("depth-value"), "11");
  EXPECT_EQ(window.execute("return document.querySelectorAll('#book-body tr').length;"), 14);
  EXPECT_TRUE(wait_for_state("depth", 11));
  ASSERT_TRUE(window.wait_until("window.__e2e.last.bids.length === 11", 30s));
  // The symbol field keeps "+" and "-" as text.
  window.execute("document.getElementById('symbol-input').focus(); return true;");
  press_repeatedly("-", 1);
  EXPECT_EQ(text("depth-value"), "11");

  // Stats checkbox hides and shows both bars and tells the host.
  window.click(window.find_element("#stats-checkbox"));
  EXPECT_EQ(display_of("stats-bar"), "none");
  EXPECT_EQ(display_of("volume-bar"), "none");
  EXPECT_TRUE(wait_for_state("stats_visible", false));
  window.click(window.find_element("#stats-checkbox"));
  EXPECT_EQ(display_of("stats-bar"), "flex");
  EXPECT_EQ(display_of("volume-bar"), "flex");
  EXPECT_TRUE(wait_for_state("stats_visible", true));

  // AOT checkbox reaches the host.
  window.click(window.find_element("#aot-checkbox"));
  EXPECT_TRUE(wait_for_state("always_on_top", true));
  window.click(window.find_element("#aot-checkbox"));
  EXPECT_TRUE(wait_for_state("always_on_top", false));

  // Disconnect from the button; the host keeps the symbol and its company data.
  window.click(window.find_element("#connect-btn"));
  ASSERT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'Disconnected'", 30s));
  EXPECT_EQ(class_of("status-dot"), "disconnected");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(class_of("connect-btn"), "");
  const json::value after = state();
  EXPECT_EQ(after.at("connected"), false);
  EXPECT_EQ(after.at("symbol"), "ABAT");
  EXPECT_EQ(after.at("company_info"),
            json::parse(R"({"long_name":"Acme Corp","industry":"Tech","category":""})"));
}

TEST_F(PageEndToEnd, SettingsDialogSavesReconnectsAndCtrlWCloses) {
  RelaySimProcess first({"--quiet"});
  RelaySimProcess second({"--quiet", "--api-key", "s3cret-key"});  // refuses a connection without the key
  auto& window = open({"--remote", l2_url(first), "--luld-ws-url", luld_url(first), "ABAT"});

  // Connected at start-up from the command line; the page restores that from the host.
  ASSERT_TRUE(first.wait_for_line("subscribed l2 ABAT", 30s)) << first.output();
  ASSERT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'ABAT'", 30s));
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  EXPECT_EQ(window.execute("return document.getElementById('symbol-input').value;"), "ABAT");

  const auto dialog_open = "!document.getElementById('settings-overlay').classList.contains('hidden')";
  const auto dialog_closed = "document.getElementById('settings-overlay').className === 'modal-overlay hidden'";
  EXPECT_EQ(class_of("settings-overlay"), "modal-overlay hidden");

  // Ctrl+, opens it filled from the host, focus on the key field.
  focus_page();
  window.press_keys({keys::kControl, ","});
  ASSERT_TRUE(window.wait_until(dialog_open, 30s));
  EXPECT_EQ(window.execute("return document.getElementById('settings-remote').value;"), json::value(l2_url(first)));
  EXPECT_EQ(window.execute("return document.getElementById('settings-luld').value;"), json::value(luld_url(first)));
  EXPECT_EQ(window.execute("return document.getElementById('settings-apikey').value;"), "");
  EXPECT_EQ(window.execute("return document.activeElement.id;"), "settings-apikey");

  // Typed into a field of the dialog, "+", "=", "-" and letters are only text: no shortcut
  // takes them as well (the depth, the alerts panel and the chart stay as they were).
  const std::string depth_before = text("depth-value");
  window.send_keys(window.find_element("#settings-apikey"), "a-=+c");
  EXPECT_EQ(window.execute("return document.getElementById('settings-apikey').value;"), "a-=+c");
  EXPECT_EQ(text("depth-value"), depth_before);
  EXPECT_EQ(window.execute("return [document.getElementById('alerts-panel').hidden, "
                           "document.getElementById('chart-panel').hidden];"),
            json::array({true, true}));

  // The key toggle shows and hides the key.
  const std::string toggle = window.find_element("#apikey-toggle");
  window.click(toggle);
  EXPECT_EQ(window.execute("return [document.getElementById('settings-apikey').type, document.getElementById('apikey-toggle').title];"),
            json::array({"text", "Hide key"}));
  window.click(toggle);
  EXPECT_EQ(window.execute("return [document.getElementById('settings-apikey').type, document.getElementById('apikey-toggle').title];"),
            json::array({"password", "Show key"}));

  // Escape closes; Escape opens again, reloads what the host holds, and shows a key left
  // revealed before masked again.
  window.click(toggle);
  window.execute("document.getElementById('settings-remote').value = 'typed, not saved'; return true;");
  window.press_keys({keys::kEscape});
  ASSERT_TRUE(window.wait_until(dialog_closed, 30s));
  window.press_keys({keys::kEscape});
  ASSERT_TRUE(window.wait_until(dialog_open, 30s));
  ASSERT_TRUE(window.wait_until("document.getElementById('settings-remote').value === " +
                                    json::serialize(json::value(l2_url(first))),
                                30s));
  EXPECT_EQ(window.execute("return [document.getElementById('settings-apikey').type, document.getElementById('apikey-toggle').title];"),
            json::array({"password", "Show key"}));

  // Save: URLs trimmed, the key as typed (a key holding spaces would make the URL invalid);
  // written to the file (owner only), and the running connection moves to the new relay.
  window.execute(R"js(
    document.getElementById('settings-remote').value = '  ' + arguments[0] + '  ';
    document.getElementById('settings-luld').value = ' ' + arguments[1] + ' ';
    document.getElementById('settings-apikey').value = 's3cret-key';
    return true;)js",
                 json::array{json::value(l2_url(second)), json::value(luld_url(second))});
  window.click(window.find_element("#settings-save"));
  ASSERT_TRUE(window.wait_until(dialog_closed, 30s));
  ASSERT_TRUE(second.wait_for_line("subscribed l2 ABAT", 30s)) << second.output();
  const auto file = home_ / ".config" / "quillmere" / "orvalis-gui.json";
  EXPECT_EQ(read_file(file), "{\n  \"remote\": \"" + l2_url(second) + "\",\n  \"api_key\": \"s3cret-key\",\n  \"luld_ws_url\": \"" +
                                 luld_url(second) + "\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const InvokeResult settings = window.invoke("get_settings");
  EXPECT_EQ(settings.value, (json::value{{"remote", l2_url(second)}, {"api_key", "s3cret-key"}, {"luld_ws_url", luld_url(second)}}));

  // A save that cannot create the directory shows the alert and keeps the dialog open.
  std::filesystem::remove_all(home_ / ".config");
  std::ofstream(home_ / ".config") << "not a directory";
  window.press_keys({keys::kControl, ","});
  ASSERT_TRUE(window.wait_until(dialog_open, 30s));
  window.click(window.find_element("#settings-save"));
  const auto port = driver_port();
  ASSERT_TRUE(port) << "cannot find the WebDriver port";
  Alerts alerts(*port, window.session_id());
  const auto alert_text = alerts.wait_for_text();
  ASSERT_TRUE(alert_text) << "no alert after a failed save";
  const std::string prefix = "Failed to save settings: ";
  EXPECT_EQ(alert_text->substr(0, prefix.size()), prefix) << *alert_text;
  EXPECT_GT(alert_text->size(), prefix.size()) << "the alert lacks the error text";
  alerts.dismiss();
  EXPECT_TRUE(window.wait_until(std::string(dialog_open) + " && !document.getElementById('settings-save').disabled", 30s));
  EXPECT_EQ(window.execute("return document.getElementById('settings-apikey').value;"), "s3cret-key");
  window.screenshot("page-settings-dialog");

  // Cancel closes.
  window.click(window.find_element("#settings-cancel"));
  ASSERT_TRUE(window.wait_until(dialog_closed, 30s));

  // Ctrl+W ends the program, with the market connection running.
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid) << window.log();
  focus_page();
  try {
    window.press_keys({keys::kControl, "w"});
  } catch (const WebDriverError&) {
    // The window may be gone before the driver answers.
  }
  EXPECT_TRUE(WindowHarness::wait_for_exit(*pid, 30s)) << window.log();
}

}  // namespace
