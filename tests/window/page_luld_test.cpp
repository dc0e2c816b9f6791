// The LULD checkbox, lamp and band bar in the real program window, fed by the simulated
// relay's two endpoints with fixed scenarios, so every lamp state and band value the
// trader sees is known in advance; the box ticked whenever the feed runs, from the start
// with --luld-enabled and in a window opened from such a one. The same window also shows a full Time & Sales tape,
// whose time column must show a whole trade time.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// A one-level book for ABAT and forty trades, more than the tape panel shows at once, so
// it scrolls and its scrollbar takes its share of the panel's width.
std::vector<std::string> market_scenario() {
  return {
      R"({"send":{"type":"snapshot","bids":[{"position":0,"price":10.5,"size":300,"exchange":"NSDQ"}],)"
      R"("asks":[{"position":0,"price":10.51,"size":400,"exchange":"ARCA"}]}})",
      R"({"repeat":39,"send":{"type":"trade","time":"09:30:00.004","price":10.51,"size":2500,"exchange":"NSDQ"}})",
      R"({"send":{"type":"trade","time":"09:30:00.005","price":1234.56,"size":99999,"exchange":"MEMX"}})",
  };
}

// Band updates for the first LULD subscription, then the server closes it; the feed comes
// back by itself five seconds later and the second subscription gets one more band.
std::vector<std::string> luld_scenario() {
  return {
      R"({"conn":1,"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":11.55,"limit_down":9.45,"indicator":"A"}}})",
      R"({"conn":1,"delay_ms":200,"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":12,"limit_down":0.95,"indicator":"B"}}})",
      R"({"conn":1,"delay_ms":200,"close":true})",
      R"({"conn":2,"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":11.6,"limit_down":9.5,"indicator":"C"}}})",
      R"({"hold":true})",
  };
}

// After the page's own handler of each LULD event (it registered first), records what the
// trader then sees: the lamp's classes, whether the bar shows, and its two values.
constexpr const char* kInstallLuldProbe = R"js(
  window.__luld = [];
  const seen = (event, payload) => {
    const bar = document.getElementById('luld-bar');
    window.__luld.push({ event, payload,
      lamp: document.getElementById('luld-dot').className,
      bar: getComputedStyle(bar).display,
      up: document.getElementById('luld-up').textContent,
      down: document.getElementById('luld-down').textContent });
  };
  window.__ORVALIS__.listen('luld-connection-status', (e) => seen('status', e.payload));
  window.__ORVALIS__.listen('luld-update', (e) => seen('update', e.payload));
  return true;)js";

// Where the bar sits: its five parts left to right and centred in it, the bar right under
// the top of book and right above the ladder; and its colours.
constexpr const char* kLuldBarGeometry = R"js(
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const bar = box('luld-bar');
  const parts = Array.from(document.getElementById('luld-bar').children);
  const boxes = parts.map((p) => p.getBoundingClientRect());
  return {
    parts: parts.map((p) => p.textContent),
    leftToRight: boxes.every((b, i) => i === 0 || b.left >= boxes[i - 1].right),
    centred: Math.abs((boxes[0].left + boxes[boxes.length - 1].right) / 2 - (bar.left + bar.right) / 2) <= 1,
    underTopOfBook: bar.top === box('tob-area').bottom,
    aboveLadder: box('book-container').top === bar.bottom,
    upColour: getComputedStyle(document.getElementById('luld-up')).color,
    downColour: getComputedStyle(document.getElementById('luld-down')).color,
  };)js";

json::value history_entry(const char* event, json::value payload, bool lamp_on, const char* up, const char* down) {
  const bool bar_shown = std::string(up) != "--";
  return json::object{{"event", event},
                      {"payload", std::move(payload)},
                      {"lamp", lamp_on ? "luld-dot connected" : "luld-dot disconnected"},
                      {"bar", bar_shown ? "flex" : "none"},
                      {"up", up},
                      {"down", down}};
}

// Whole numbers come back from the page as integers, fractions as doubles.
json::value band(const char* indicator, json::value up, json::value down) {
  return json::object{{"symbol", "ABAT"}, {"limit_up", up}, {"limit_down", down}, {"indicator", indicator}};
}

class PageLuld : public page::PageWindowTest {
 protected:
  PageLuld() : PageWindowTest("page-luld") {}

  std::string computed_display(const std::string& id) {
    return std::string(
        window_->execute("return getComputedStyle(document.getElementById(arguments[0])).display;", json::array{id})
            .as_string());
  }
  std::string lamp_colour() {
    return std::string(window_->execute("return getComputedStyle(document.getElementById('luld-dot')).backgroundColor;")
                           .as_string());
  }
};

TEST_F(PageLuld, CheckboxDrivesTheLampAndTheBandBar) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string(),
                       "--luld-script", page::write_script(scripts_, "luld.jsonl", luld_scenario()).string()});
  auto& window = open({"--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim)});
  window.execute(kInstallLuldProbe);

  // Connected from the toolbar with the feed off: grey lamp, no bar, no subscription.
  window.send_keys(window.find_element("#symbol-input"), "ABAT");
  try {
    // The window's title changes while the driver delivers the click, which it may report
    // as an error; the outcome is checked below.
    window.click(window.find_element("#connect-btn"));
  } catch (const orvalis::testing::WebDriverError&) {
  }
  ASSERT_TRUE(sim.wait_for_line("subscribed l2 ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'ABAT'", 30s));
  EXPECT_EQ(window.execute("return document.getElementById('luld-checkbox').checked;"), false);
  EXPECT_EQ(class_of("luld-dot"), "luld-dot disconnected");
  EXPECT_EQ(lamp_colour(), "rgb(136, 136, 136)");
  EXPECT_EQ(computed_display("luld-bar"), "none");
  EXPECT_EQ(sim.output().find("subscribed luld"), std::string::npos) << sim.output();

  // Ticked: the feed subscribes for the connected symbol. The first connection brings two
  // bands and is then closed by the server; the feed comes back by itself and the second
  // brings one more, which stays. What the trader saw at each event is checked below.
  window.click(window.find_element("#luld-checkbox"));
  ASSERT_TRUE(sim.wait_for_line("subscribed luld ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("window.__luld.length >= 6", 60s)) << window.execute("return window.__luld;");
  EXPECT_EQ(class_of("luld-dot"), "luld-dot connected");
  EXPECT_EQ(lamp_colour(), "rgb(0, 200, 80)");
  EXPECT_EQ(computed_display("luld-bar"), "flex");
  EXPECT_EQ(window.execute(kLuldBarGeometry), json::parse(R"json({"parts":["LU","11.60","|","LD","9.50"],
      "leftToRight":true,"centred":true,"underTopOfBook":true,"aboveLadder":true,
      "upColour":"rgb(0, 200, 80)","downColour":"rgb(220, 50, 50)"})json"));
  window.screenshot("page-luld-band");

  // Unticked: the bar goes at once, and the host's report turns the lamp off after it
  // closed the feed's connection.
  const std::size_t lines_before = sim.lines().size();
  window.click(window.find_element("#luld-checkbox"));
  EXPECT_EQ(computed_display("luld-bar"), "none");
  EXPECT_EQ(text("luld-up"), "--");
  EXPECT_EQ(text("luld-down"), "--");
  ASSERT_TRUE(window.wait_until("window.__luld.length >= 7", 30s)) << window.execute("return window.__luld;");
  EXPECT_EQ(class_of("luld-dot"), "luld-dot disconnected");
  EXPECT_EQ(lamp_colour(), "rgb(136, 136, 136)");
  EXPECT_TRUE(sim.wait_for_line("close frame code=none", 30s, lines_before)) << sim.output();

  const json::value status_on = json::object{{"connected", true}};
  const json::value status_off = json::object{{"connected", false}};
  const json::value lamp_off = history_entry("status", status_off, false, "--", "--");
  json::array expected{
      history_entry("status", status_on, true, "--", "--"),
      history_entry("update", band("A", 11.55, 9.45), true, "11.55", "9.45"),
      history_entry("update", band("B", 12, 0.95), true, "12.00", "0.9500"),
      lamp_off,
      history_entry("status", status_on, true, "--", "--"),
      history_entry("update", band("C", 11.6, 9.5), true, "11.60", "9.50"),
      lamp_off,
  };
  // Unticking reports the lamp off once after the stop; a feed that saw the stop before it
  // was cancelled has reported it off first on its own. Either way nothing else comes.
  json::value seen = window.execute("return window.__luld;");
  if (seen.as_array().size() == expected.size() + 1) expected.push_back(lamp_off);
  EXPECT_EQ(seen, json::value(expected));

  // The tape in the default 760 px window: every cell of the scripted prints shows whole,
  // the twelve-character time included, also with the tape's scrollbar taking room.
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 40", 30s));
  const json::value tape = window.execute(R"js(
    const scroll = document.getElementById('tas-scroll');
    const row = document.querySelector('#tas-body tr');
    return {
      windowWidth: window.innerWidth,
      scrolls: scroll.scrollHeight > scroll.clientHeight,
      newest: Array.from(row.cells).map((c) => c.textContent),
      cut: Array.from(document.querySelectorAll('#tas-body td'))
               .filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent),
    };)js");
  EXPECT_EQ(tape, json::parse(R"({"windowWidth":760,"scrolls":true,
      "newest":["09:30:00.005","1234.56","99999","MEMX"],"cut":[]})"));
}

// Started with --luld-enabled the box is ticked, as it is in a window opened from this one
// with Ctrl+N (which takes the switch along): the first click stops the feed.
TEST_F(PageLuld, TheBoxIsTickedWhileTheFeedRunsFromTheStartAndInAWindowOpenedFromIt) {
  RelaySimProcess sim({"--quiet", "--script", page::write_script(scripts_, "market.jsonl", market_scenario()).string(),
                       "--luld-script",
                       page::write_script(scripts_, "luld.jsonl", {R"({"conn":1,"send":{"type":"Luld","data":)"
                                                                   R"({"symbol":"ABAT","limit_up":11.55,)"
                                                                   R"("limit_down":9.45,"indicator":"A"}}})",
                                                                   R"({"hold":true})"})
                           .string()});
  auto& window = open({"ABAT", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim), "--luld-enabled"});
  ASSERT_TRUE(sim.wait_for_line("subscribed luld ABAT", 30s)) << sim.output();
  ASSERT_TRUE(window.wait_until("document.getElementById('luld-up').textContent === '11.55'", 30s)) << window.log();
  EXPECT_EQ(window.execute("return document.getElementById('luld-checkbox').checked;"), true);

  const std::string first = window.window_handle();
  const auto before = window.window_handles();
  window.press_keys({orvalis::testing::keys::kControl, "n"});
  const auto after = window.wait_for_windows(before.size() + 1, 60s);
  ASSERT_TRUE(after) << window.log();
  const auto added = std::find_if(after->begin(), after->end(), [&](const std::string& handle) {
    return std::find(before.begin(), before.end(), handle) == before.end();
  });
  ASSERT_NE(added, after->end());
  window.switch_to_window(*added);
  ASSERT_TRUE(window.wait_until(page::kPageReady, 60s)) << window.log();
  EXPECT_TRUE(window.wait_until("document.getElementById('luld-checkbox').checked", 30s));

  // One click in the first window stops its feed: the server sees the close.
  window.switch_to_window(first);
  const std::size_t lines_before = sim.lines().size();
  window.click(window.find_element("#luld-checkbox"));
  EXPECT_TRUE(sim.wait_for_line("close frame code=none", 30s, lines_before)) << sim.output();
  EXPECT_TRUE(window.wait_until("document.getElementById('luld-dot').className === 'luld-dot disconnected'", 30s));
  EXPECT_EQ(window.execute("return document.getElementById('luld-checkbox').checked;"), false);
}

}  // namespace
