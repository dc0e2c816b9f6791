// Reviewing a recording in the real program window (--replay FILE): the transport bar and
// the replay lamp, play and pause from the button and Space, the speed, seeking with the
// slider to the book, tape and chart of that moment, the keys that step and jump, the
// sessions' marks, the count of skipped lines, reading a growing file further, and a file
// that is no recording at all. The window runs in UTC, so the recorded clock reads as
// written in the file.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "recording/recording_format.hpp"
#include "window_harness.hpp"
#include "x11_windows.hpp"

namespace {

namespace page = orvalis::testing::page;
namespace rec = orvalis::recording;
namespace json = boost::json;
using namespace std::chrono_literals;
using rec::Feed;

// WebDriver key codes.
const std::string kArrowLeft = "\xEE\x80\x92";   // U+E012
const std::string kArrowRight = "\xEE\x80\x94";  // U+E014

// A row of the book at `position` of its side set to `price` and `size`.
std::string depth(std::int64_t ms, int position, double price, int size, const char* side, const char* exchange) {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         R"({"type":"depth","position":)" + std::to_string(position) +
                             R"(,"operation":0,"side":")" + std::string(side) +
                             R"(","price":)" + std::to_string(price) + R"(,"size":)" + std::to_string(size) +
                             R"(,"exchange":")" + exchange + R"("})");
}

std::string trade(std::int64_t ms, const std::string& time, double price, int size) {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         R"({"type":"trade","time":")" + time + R"(","price":)" + std::to_string(price) +
                             R"(,"size":)" + std::to_string(size) + R"(,"exchange":"ARCA"})");
}

std::string end_of_session(std::int64_t ms) { return rec::frame_line(ms, Feed::L2, "ABAT", R"({"type":"Status"})"); }

std::chrono::system_clock::time_point may_2nd(std::chrono::hours hour, std::chrono::minutes minute) {
  return std::chrono::sys_days{std::chrono::year{2024} / 5 / 2} + hour + minute;
}

// Two sessions on one clock of 60 s.
// The first, from 13:30:00 UTC: bid 10.00 x500 (NSDQ) and ask 10.02 x400 (ARCA) from the
// start, a better bid 10.01 x300 (IEX) from 12 s; a trade every second from 1 s to 30 s at
// 10.00, 10.01, 10.02 in turn, size 100 but a large print of 20000 at 15 s; a damaged line
// after 2 s; its end at 40 s.
// The second, from 14:00:00 UTC and so at 40 s on the file's clock: bid 20.00 / ask 20.05,
// a trade of 200 at 20.02 at 45 s, a large print of 30000 at 20.03 at 50 s, its end at 60 s.
std::string recording() {
  std::vector<std::string> lines{rec::header_line(may_2nd(13h, 30min)), rec::connected_line(0, Feed::L2, "ABAT"),
                                 depth(10, 0, 10.00, 500, "bid", "NSDQ"), depth(10, 0, 10.02, 400, "ask", "ARCA")};
  for (int second = 1; second <= 30; ++second) {
    const std::string time = "09:30:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000";
    lines.push_back(trade(second * 1000, time, 10.00 + 0.01 * (second % 3), second == 15 ? 20000 : 100));
    if (second == 2) lines.push_back(R"({"ms":2500,"feed":"l2","symbol":"ABAT","text":)");
    if (second == 12) lines.push_back(depth(12000, 1, 10.01, 300, "bid", "IEX"));
  }
  for (const auto& line : {end_of_session(40000), rec::header_line(may_2nd(14h, 0min)),
                           rec::connected_line(0, Feed::L2, "ABAT"), depth(10, 0, 20.00, 700, "bid", "NSDQ"),
                           depth(10, 0, 20.05, 800, "ask", "ARCA"), trade(5000, "10:00:05.000", 20.02, 200),
                           trade(10000, "10:00:10.000", 20.03, 30000), end_of_session(20000)}) {
    lines.push_back(line);
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Two sessions whose relays keep different clocks, neither the recording machine's: the
// first, recorded from 13:30:00 UTC, from a relay on New York time (a trade of 100 at 10.01
// every second from 1 s to 20 s, "09:30:01.000" on), its end at 40 s; the second, recorded
// from 14:00:00 UTC, from a relay on Chicago time (trades at 45 s and 50 s on the file's
// clock, "09:00:05.000" and "09:00:10.000"), a better bid 20.01 at 440 s and its end at
// 460 s: from 350 s on, the chart's five minutes hold none of its trades.
std::string two_relay_clocks() {
  std::vector<std::string> lines{rec::header_line(may_2nd(13h, 30min)), rec::connected_line(0, Feed::L2, "ABAT"),
                                 depth(10, 0, 10.00, 500, "bid", "NSDQ"), depth(10, 0, 10.02, 400, "ask", "ARCA")};
  for (int second = 1; second <= 20; ++second) {
    lines.push_back(trade(second * 1000, "09:30:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000",
                          10.01, 100));
  }
  for (const auto& line : {end_of_session(40000), rec::header_line(may_2nd(14h, 0min)),
                           rec::connected_line(0, Feed::L2, "ABAT"), depth(10, 0, 20.00, 700, "bid", "NSDQ"),
                           depth(10, 0, 20.05, 800, "ask", "ARCA"), trade(5000, "09:00:05.000", 20.02, 200),
                           trade(10000, "09:00:10.000", 20.02, 300), depth(400000, 0, 20.01, 900, "bid", "IEX"),
                           end_of_session(420000)}) {
    lines.push_back(line);
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The last "replay-status" the page heard, kept by a listener of the test's own.
constexpr const char* kInstallStatusProbe = R"js(
  window.__replay = { status: null, statuses: 0 };
  window.__ORVALIS__.listen('replay-status', (e) => { window.__replay.status = e.payload; window.__replay.statuses++; });
  return true;)js";

// What the trader sees of the market and of the bar.
constexpr const char* kScreen = R"js(
  const cells = (selector) => Array.from(document.querySelectorAll(selector)).map((r) =>
      Array.from(r.cells).map((c) => c.textContent));
  const text = (id) => document.getElementById(id).textContent;
  return { ladder: cells('#book-body tr'), tape: cells('#tas-body tr'), tob: [text('tob-bid'), text('tob-ask')],
           clock: text('replay-clock'), elapsed: text('replay-elapsed'),
           slider: Number(document.getElementById('replay-slider').value) };)js";

// The hue the chart draws at {price, ms on the file's clock}, searched over the columns
// within arguments[2] device pixels of it: 'bid', 'ask', 'flat' (a trade's white dot) or
// null when none of them is there. A trade played at speed is placed by the page's estimate
// of the recorded clock, a little off its exact time.
constexpr const char* kHueNear = R"js(
  const [price, ms, reach] = arguments;
  const at = priceChart.pixelOf(price, replayBar.chartTimeAt(ms));
  if (!at) return null;
  const canvas = document.getElementById('chart-canvas');
  const d = canvas.getContext('2d').getImageData(Math.max(0, at.x - reach), at.y, 2 * reach + 1, 1).data;
  const found = new Set();
  for (let i = 0; i < d.length; i += 4) {
    const [r, g, b] = [d[i], d[i + 1], d[i + 2]];
    if (Math.min(r, g, b) > 180) found.add('flat');
    else if (g > r + 60 && g > b + 30) found.add('bid');
    else if (r > g + 60 && r > b + 60 && r > 120) found.add('ask');
  }
  return ['flat', 'bid', 'ask'].find((hue) => found.has(hue)) || null;)js";

class PageReplay : public page::PageWindowTest {
 protected:
  PageReplay() : PageWindowTest("page-replay") {}

  orvalis::testing::WindowHarness& open_recording(const std::string& text, std::vector<std::string> more = {}) {
    std::ofstream(file_, std::ios::binary) << text;
    std::vector<std::string> args{"--replay", file_.string()};
    args.insert(args.end(), more.begin(), more.end());
    auto& window = open(args, {{"TZ", "UTC"}});
    window.execute(kInstallStatusProbe);
    // The page heard the first status before the probe listened: a pause (it is paused
    // already) sends it again.
    window.invoke("replay_control", {{"action", "pause"}});
    return window;
  }

  // Whether a top-level window of the display gets the title `title` within the deadline.
  bool native_title_becomes(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    do {
      for (const auto& native : orvalis::testing::x11_top_level_windows(window_->display())) {
        if (native.title == title) return true;
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // Waits until the last status the page heard is at `position`.
  bool status_at(std::int64_t position) {
    return window_->wait_until("__replay.status && __replay.status.position_ms === " + std::to_string(position));
  }

  // Seeks through the slider as a drag ends there: its value, then its change.
  void slide_to(std::int64_t ms) {
    window_->execute(R"js(
      const slider = document.getElementById('replay-slider');
      slider.value = String(arguments[0]);
      slider.dispatchEvent(new Event('input'));
      slider.dispatchEvent(new Event('change'));
      return true;)js",
                     json::array{ms});
  }

  void click(const std::string& id) { window_->click(window_->find_element("#" + id)); }

  // The time ("HH:MM:SS") the chart's crosshair reads with the pointer where the chart
  // draws `price` at `ms` on the file's clock; why not, when it reads none.
  std::string crosshair_at(double price, std::int64_t ms) {
    return page::crosshair_time_at(*window_, "priceChart.pixelOf(arguments[0], replayBar.chartTimeAt(arguments[1]))",
                                   json::array{price, ms});
  }

  // The device pixel column of the time axis's label `text` and the one where the chart
  // draws `ms` on the file's clock, both of the frame on screen.
  json::value label_and_time(const std::string& text, double price, std::int64_t ms) {
    return window_->execute(R"js(
      const label = priceChart.timeLabels().find((l) => l.text === arguments[0]);
      const at = priceChart.pixelOf(arguments[1], replayBar.chartTimeAt(arguments[2]));
      return [label ? label.x : null, at ? at.x : null, priceChart.timeLabels().map((l) => l.text)];)js",
                            json::array{text, price, ms});
  }

  json::value screen() { return window_->execute(kScreen); }

  std::filesystem::path file_ = scripts_ / "session.jsonl";
};

TEST_F(PageReplay, OpensOnTheRecordingWithTheBarTheReplayLampAndNoWayToConnect) {
  auto& window = open_recording(recording());
  ASSERT_TRUE(window.wait_until("!document.getElementById('replay-bar').hidden && "
                                "document.getElementById('replay-elapsed').textContent === '0:00 / 1:00'"))
      << window.log();
  EXPECT_TRUE(native_title_becomes("ABAT \xE2\x80\x94 qmL2 \xE2\x80\x94 REPLAY"));
  // Before any trade the bar reads the recorded clock, as the chart does; the date and the
  // recorded time are in its tooltip.
  EXPECT_EQ(text("replay-clock"), "13:30:00");
  EXPECT_EQ(window.execute("return document.getElementById('replay-clock').title;"),
            "Recorded 2024-05-02 13:30:00 on the recording computer's clock");
  EXPECT_EQ(text("replay-skipped"), "1 line skipped");
  EXPECT_EQ(class_of("status-dot"), "connected replay");
  EXPECT_TRUE(window.execute("return document.getElementById('symbol-input').disabled && "
                             "document.getElementById('connect-btn').disabled;")
                  .as_bool());
  // A mark at each session's start, the second two thirds along; a click on it goes there.
  EXPECT_EQ(window.execute("return Array.from(document.querySelectorAll('.replay-mark'), (m) => m.title);"),
            json::parse(R"(["Session 1: 2024-05-02 13:30:00","Session 2: 2024-05-02 14:00:00"])"));
  window.click(window.find_elements(".replay-mark").at(1));
  ASSERT_TRUE(status_at(40000));
  EXPECT_TRUE(window.wait_until("document.getElementById('replay-clock').textContent === '14:00:00'"))
      << text("replay-clock");
  window.screenshot("page-replay-bar");

  // The recording grows (a session still being written): Reload reads the rest.
  std::ofstream(file_, std::ios::app) << trade(25000, "10:00:25.000", 20.04, 100) << "\n";
  click("replay-reload");
  EXPECT_TRUE(window.wait_until("document.getElementById('replay-elapsed').textContent === '0:40 / 1:05'"))
      << text("replay-elapsed");
}

TEST_F(PageReplay, PlaysAndPausesFromTheButtonAndSpaceAtTheSpeedChosen) {
  auto& window = open_recording(recording());
  ASSERT_TRUE(status_at(0));

  click("replay-play");
  ASSERT_TRUE(window.wait_until("__replay.status.playing && __replay.status.position_ms > 0")) << window.log();
  EXPECT_TRUE(window.wait_until("document.getElementById('replay-play').classList.contains('replay-playing')"));
  click("replay-play");
  ASSERT_TRUE(window.wait_until("!__replay.status.playing"));
  EXPECT_FALSE(window.execute("return document.getElementById('replay-play').classList.contains('replay-playing');")
                   .as_bool());
  const auto paused_at = window.execute("return __replay.status.position_ms;").as_int64();
  EXPECT_EQ(screen().at("slider").to_number<std::int64_t>(), paused_at);

  // Space, outside any field: the same toggle, and the focus never sits on a button
  // where Space would press it a second time.
  window.press_keys({" "});
  ASSERT_TRUE(window.wait_until("__replay.status.playing && __replay.status.position_ms > " + std::to_string(paused_at)));
  window.press_keys({" "});
  ASSERT_TRUE(window.wait_until("!__replay.status.playing"));

  // Every speed the bar offers is taken by the host; "Fastest" plays to the end at once.
  const json::value speeds = window.execute(
      "return Array.from(document.getElementById('replay-speed').options, (o) => [o.value, o.textContent]);");
  EXPECT_EQ(speeds, json::parse(R"([["0.25","×0.25"],["1","×1"],["4","×4"],["16","×16"],["64","×64"],["0","Fastest"]])"));
  for (const auto* speed : {"0.25", "4", "16", "64", "0"}) {
    window.execute(R"js(
      const select = document.getElementById('replay-speed');
      select.value = arguments[0];
      select.dispatchEvent(new Event('change'));
      return true;)js",
                   json::array{speed});
    EXPECT_TRUE(window.wait_until(std::string("__replay.status.speed === ") + speed)) << speed;
  }
  click("replay-play");
  ASSERT_TRUE(window.wait_until("!__replay.status.playing && __replay.status.position_ms === 60000"))
      << window.execute("return __replay.status;");
  EXPECT_EQ(text("replay-elapsed"), "1:00 / 1:00");
  EXPECT_EQ(window.execute("return document.getElementById('replay-speed').value;"), "0");
  // What played last: the second session's large print on top of the tape.
  EXPECT_TRUE(window.wait_until("document.querySelector('#tas-body tr td').textContent === '10:00:10.000'"));
}

TEST_F(PageReplay, SeekingShowsTheBookTapeAndChartOfThatMomentAndTheChartFollowsPlay) {
  auto& window = open_recording(recording(), {"--chart"});
  ASSERT_TRUE(status_at(0));

  slide_to(20500);
  ASSERT_TRUE(status_at(20500));
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 20")) << screen();
  json::value seen = screen();
  EXPECT_EQ(seen.at("ladder"), json::parse(R"([["300","IEX","10.01","│","10.02","ARCA","400"],)"
                                           R"(["500","NSDQ","10.00","│","","",""]])"));
  EXPECT_EQ(seen.at("tob"), json::parse(R"(["10.01","10.02"])"));
  const auto& tape = seen.at("tape").as_array();
  EXPECT_EQ(tape.front(), json::parse(R"(["09:30:20.000","10.02","100","ARCA"])"));
  EXPECT_EQ(tape.back(), json::parse(R"(["09:30:01.000","10.01","100","ARCA"])"));
  EXPECT_EQ(seen.at("clock"), "09:30:20");  // the tape's clock
  EXPECT_EQ(seen.at("slider").to_number<std::int64_t>(), 20500);
  EXPECT_TRUE(window.execute("return document.querySelectorAll('#tas-body tr.tas-large').length === 1;").as_bool());

  // The chart's five minutes came with the jump, on the recorded clock: the ask all along,
  // the first bid and the second one from 12 s. (Each point lies half-way between two dots
  // of trades at its price.)
  const auto hue = [&](double price, std::int64_t ms, int reach) {
    const json::value found = window.execute(kHueNear, json::array{price, ms, reach});
    return found.is_string() ? std::string(found.as_string()) : std::string("none");
  };
  const auto hue_becomes = [&](double price, std::int64_t ms, int reach, const std::string& expected) {
    return window.wait_until("(function () {" + std::string(kHueNear) + "})(" + std::to_string(price) + ", " +
                             std::to_string(ms) + ", " + std::to_string(reach) + ") === '" + expected + "'");
  };
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.02, replayBar.chartTimeAt(20000)) !== null", 30s));

  EXPECT_TRUE(hue_becomes(10.02, 6500, 0, "ask")) << hue(10.02, 6500, 0);
  EXPECT_EQ(hue(10.00, 7500, 0), "bid");
  EXPECT_EQ(hue(10.01, 17500, 0), "bid");
  EXPECT_EQ(hue(10.01, 8500, 0), "none");

  // Back before the better bid: five trades on the tape, the first book.
  slide_to(5000);
  ASSERT_TRUE(status_at(5000));
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 5")) << screen();
  seen = screen();
  EXPECT_EQ(seen.at("ladder"), json::parse(R"([["500","NSDQ","10.00","│","10.02","ARCA","400"]])"));
  EXPECT_EQ(seen.at("clock"), "09:30:05");

  // A real click on the slider goes where it was clicked: about three quarters along.
  const json::value box = window.execute(
      "const b = document.getElementById('replay-slider').getBoundingClientRect(); return [b.left, b.top, b.width, b.height];");
  const double left = box.at(0).to_number<double>() + 6;
  const double width = box.at(2).to_number<double>() - 12;
  const int x = static_cast<int>(left + 0.75 * width);
  const int y = static_cast<int>(box.at(1).to_number<double>() + box.at(3).to_number<double>() / 2);
  window.perform_actions(json::array{{{"type", "pointer"},
                                      {"id", "mouse"},
                                      {"parameters", {{"pointerType", "mouse"}}},
                                      {"actions", json::array{{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
                                                              {{"type", "pointerDown"}, {"button", 0}},
                                                              {{"type", "pointerUp"}, {"button", 0}}}}}});
  ASSERT_TRUE(window.wait_until("Math.abs(__replay.status.position_ms - 45000) < 1500"))
      << window.execute("return __replay.status;");

  // Played at ×16 from 42 s: the trade at 45 s is drawn at its recorded time, give or take
  // the page's estimate of the clock between two statuses.
  slide_to(42000);
  ASSERT_TRUE(status_at(42000));
  window.execute(R"js(
    const select = document.getElementById('replay-speed');
    select.value = '16';
    select.dispatchEvent(new Event('change'));
    return true;)js");
  ASSERT_TRUE(window.wait_until("__replay.status.speed === 16"));
  click("replay-play");
  ASSERT_TRUE(window.wait_until("__replay.status.position_ms >= 47000"));
  click("replay-play");
  ASSERT_TRUE(window.wait_until("!__replay.status.playing"));
  EXPECT_TRUE(hue_becomes(20.02, 45000, 12, "flat")) << hue(20.02, 45000, 12);
  EXPECT_EQ(hue(20.00, 43000, 0), "bid");
  window.screenshot("page-replay-chart");
}

// "HH:MM:SS" texts at most two seconds apart (the pointer lands within a pixel of the time
// asked for, under half a second).
bool about(const std::string& seen, const std::string& expected) {
  const auto seconds = [](const std::string& text) {
    int h = -1, m = -1, s = -1;
    return std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? (h * 60 + m) * 60 + s : -100000;
  };
  return std::abs(seconds(seen) - seconds(expected)) <= 2;
}

// The chart places what it draws on the recorded clock, but its time axis and crosshair read
// the trades' clock, as the tape does, and so does the bar; a seek reads it from the trades
// at the new position, in whichever session that is, and so does play.
TEST_F(PageReplay, TheChartsTimesAgreeWithTheTapeInEverySession) {
  auto& window = open_recording(two_relay_clocks(), {"--chart"});
  ASSERT_TRUE(status_at(0));

  slide_to(20500);
  ASSERT_TRUE(status_at(20500));
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 20")) << screen();
  EXPECT_EQ(screen().at("tape").as_array().front().as_array().front(), "09:30:20.000");
  EXPECT_EQ(text("replay-clock"), "09:30:20");
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.01, replayBar.chartTimeAt(20000)) !== null", 30s));
  std::string seen = crosshair_at(10.01, 10000);
  EXPECT_TRUE(about(seen, "09:30:10")) << seen;
  // The minute's label where 09:30:00 of the tape's clock is: at the session's start.
  json::value label = label_and_time("09:30", 10.01, 0);
  ASSERT_TRUE(label.at(0).is_number()) << label;
  EXPECT_LE(std::abs(label.at(0).to_number<double>() - label.at(1).to_number<double>()), 1) << label;
  // No tick runs into its label's text.
  EXPECT_EQ(window.execute("return priceChart.timeLabels().filter((l) => !(l.x < l.left || l.x > l.right))"
                           ".map((l) => l.text);"),
            json::array{})
      << window.execute("return priceChart.timeLabels();");

  // Into the second session: its relay's clock, not the first one's (10:00) nor the
  // recorded one (14:00).
  slide_to(52000);
  ASSERT_TRUE(status_at(52000));
  ASSERT_TRUE(window.wait_until("document.querySelector('#tas-body tr td').textContent === '09:00:10.000'")) << screen();
  EXPECT_EQ(text("replay-clock"), "09:00:12");
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(20.02, replayBar.chartTimeAt(51000)) !== null", 30s));
  seen = crosshair_at(20.02, 47000);
  EXPECT_TRUE(about(seen, "09:00:07")) << seen;
  label = label_and_time("09:00", 20.02, 40000);
  ASSERT_TRUE(label.at(0).is_number()) << label;
  EXPECT_LE(std::abs(label.at(0).to_number<double>() - label.at(1).to_number<double>()), 1) << label;

  // Back to the first session, then played at ×16 into the second: the trades that play
  // tell the chart the second relay's clock. (Played, a trade is placed by the page's
  // estimate of the recorded clock, some seconds off at most: the minute is checked.)
  slide_to(15000);
  ASSERT_TRUE(status_at(15000));
  ASSERT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 15")) << screen();
  window.execute(R"js(
    const select = document.getElementById('replay-speed');
    select.value = '16';
    select.dispatchEvent(new Event('change'));
    return true;)js");
  ASSERT_TRUE(window.wait_until("__replay.status.speed === 16"));
  click("replay-play");
  ASSERT_TRUE(window.wait_until("__replay.status.position_ms >= 52000", 60s)) << window.execute("return __replay.status;");
  window.invoke("replay_control", {{"action", "pause"}});  // a pause, even if the end came first
  ASSERT_TRUE(window.wait_until("!__replay.status.playing"));
  ASSERT_TRUE(window.wait_until("document.querySelector('#tas-body tr td').textContent === '09:00:10.000'")) << screen();
  seen = crosshair_at(20.02, 51000);
  EXPECT_EQ(seen.substr(0, 5), "09:00") << seen;

  // Six minutes after the session's last trade, none of its trades is in the chart's five
  // minutes: the chart still reads its relay's clock (09:00:10 at 50 s), not the recorded one.
  slide_to(450000);
  ASSERT_TRUE(status_at(450000));
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(20.01, replayBar.chartTimeAt(445000)) !== null", 30s)) << screen();
  seen = crosshair_at(20.01, 445000);
  EXPECT_TRUE(about(seen, "09:06:45")) << seen;
  window.screenshot("page-replay-clock");
}

TEST_F(PageReplay, ArrowsStepTenSecondsAndNJumpsToTheNextLargePrint) {
  auto& window = open_recording(recording());
  ASSERT_TRUE(status_at(0));

  window.press_keys({kArrowRight});
  ASSERT_TRUE(status_at(10000));
  window.press_keys({kArrowRight});
  ASSERT_TRUE(status_at(20000));
  window.press_keys({kArrowLeft});
  ASSERT_TRUE(status_at(10000));

  window.press_keys({"n"});
  ASSERT_TRUE(status_at(15000));
  EXPECT_TRUE(window.wait_until("document.querySelector('#tas-body tr').classList.contains('tas-large')"));
  click("replay-next-large");
  ASSERT_TRUE(status_at(50000));
  EXPECT_TRUE(window.wait_until("document.getElementById('replay-clock').textContent === '10:00:10'"))
      << text("replay-clock");
  // None after the last: the host's reason shows in the bar.
  window.press_keys({"n"});
  EXPECT_TRUE(window.wait_until("document.getElementById('replay-message').textContent === "
                                "'No trade of 10000 shares or more after this point'"))
      << text("replay-message");

  // In a text field the keys are the field's: the settings dialog's URL field.
  window.press_keys({orvalis::testing::keys::kEscape});
  ASSERT_TRUE(window.wait_until("document.activeElement === document.getElementById('settings-apikey')"));
  window.execute("document.getElementById('settings-remote').focus(); return true;");
  const auto statuses = window.execute("return __replay.statuses;").as_int64();
  window.press_keys({kArrowLeft});
  window.press_keys({"n"});
  EXPECT_TRUE(window.execute("return document.getElementById('settings-remote').value.includes('n');").as_bool());
  window.press_keys({orvalis::testing::keys::kEscape});
  ASSERT_TRUE(window.wait_until("document.getElementById('settings-overlay').classList.contains('hidden')"));
  // A request of the page's own after the keys: its answer is the first status since.
  click("replay-forward");
  ASSERT_TRUE(window.wait_until("__replay.statuses > " + std::to_string(statuses)));
  EXPECT_EQ(window.execute("return __replay.status.position_ms;").as_int64(), 60000);
}

TEST_F(PageReplay, AFileThatIsNoRecordingShowsWhyInTheWindow) {
  auto& window = open_recording("{\"hello\":\"world\"}\n");
  ASSERT_TRUE(window.wait_until("!document.getElementById('replay-error').hidden")) << window.log();
  const std::string error = text("replay-error");
  EXPECT_EQ(error.rfind(file_.string() + ": line 1: ", 0), 0u) << error;
  EXPECT_TRUE(window.execute("return document.getElementById('replay-controls').hidden;").as_bool());
  EXPECT_NE(class_of("status-dot").find("replay"), std::string::npos);
  EXPECT_NE(window.log().find(file_.string() + ": line 1: "), std::string::npos) << window.log();
}

// A price alert's line is drawn over the replay's chart, which runs on the recorded clock,
// where the chart draws its price.
TEST_F(PageReplay, AlertLinesAreDrawnOnTheReplaysChart) {
  auto& window = open_recording(recording(), {"--chart"});
  ASSERT_TRUE(status_at(0));
  const auto added = window.invoke("add_alert", {{"symbol", "ABAT"}, {"kind", "price_above"}, {"value", 10.02}});
  ASSERT_TRUE(added.ok) << added.value;
  slide_to(20500);
  ASSERT_TRUE(status_at(20500));
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.02, replayBar.chartTimeAt(20000)) !== null", 30s));
  ASSERT_TRUE(window.wait_until("alertMarks.chartLines().length === 1", 30s))
      << window.execute("return alertMarks.chartLines();");
  EXPECT_EQ(window.execute("return alertMarks.chartLines()[0].y === priceChart.pixelOf(10.02, replayBar.chartTimeAt(20000)).y;"),
            true);
}

// Two symbols recorded in a first session that was killed (no "disconnected" lines), only
// one of them in the second: in the other one's window the second session shows no
// connection (an unfilled lamp), an empty book and no company line, whether sought or
// played into, and the first session's book again when sought back.
TEST_F(PageReplay, ASymbolTheSessionDidNotRecordShowsNoConnectionAndAnEmptyBook) {
  const auto frame = [](std::int64_t ms, const char* symbol, const std::string& text) {
    return rec::frame_line(ms, Feed::L2, symbol, text);
  };
  const auto level = [&](std::int64_t ms, const char* symbol, double price, const char* side) {
    return frame(ms, symbol, R"({"type":"depth","position":0,"operation":0,"side":")" + std::string(side) +
                                 R"(","price":)" + std::to_string(price) + R"(,"size":100,"exchange":"NSDQ"})");
  };
  std::string text;
  for (const auto& line :
       {rec::header_line(may_2nd(13h, 30min)), rec::connected_line(0, Feed::L2, "ABAT"),
        frame(5, "ABAT", R"({"type":"contract_info","long_name":"Abat Corp","industry":"Batteries","category":"Tech"})"),
        level(10, "ABAT", 10.00, "bid"), level(10, "ABAT", 10.02, "ask"), rec::connected_line(20, Feed::L2, "ZZZZ"),
        level(30, "ZZZZ", 5.00, "bid"), level(30, "ZZZZ", 5.01, "ask"),
        frame(30000, "ZZZZ", R"({"type":"trade","time":"09:30:30.000","price":5.0,"size":100,"exchange":"NSDQ"})"),
        rec::header_line(may_2nd(14h, 0min)), rec::connected_line(0, Feed::L2, "ZZZZ"), level(10, "ZZZZ", 6.00, "bid"),
        level(10, "ZZZZ", 6.01, "ask"),
        frame(20000, "ZZZZ", R"({"type":"trade","time":"10:00:20.000","price":6.0,"size":100,"exchange":"NSDQ"})")}) {
    text += line + "\n";
  }
  auto& window = open_recording(text, {"ABAT"});
  constexpr const char* kShown = R"js(
    return { lamp: document.getElementById('status-dot').className,
             rows: document.querySelectorAll('#book-body tr').length,
             tob: [document.getElementById('tob-bid').textContent, document.getElementById('tob-ask').textContent],
             company: document.getElementById('company-info').textContent };)js";
  const json::value first_session = json::parse(
      R"({"lamp":"connected replay","rows":1,"tob":["10.00","10.02"],"company":"Abat Corp | Batteries / Tech"})");
  const json::value not_recorded = json::parse(R"({"lamp":"disconnected replay","rows":0,"tob":["--","--"],"company":""})");
  const auto shows = [&](const json::value& expected) {
    return window.wait_until("JSON.stringify((function () {" + std::string(kShown) + "})()) === '" +
                             json::serialize(expected) + "'");
  };

  slide_to(20000);
  ASSERT_TRUE(status_at(20000));
  EXPECT_TRUE(shows(first_session)) << window.execute(kShown);
  slide_to(40000);
  ASSERT_TRUE(status_at(40000));
  EXPECT_TRUE(shows(not_recorded)) << window.execute(kShown);
  slide_to(20000);
  ASSERT_TRUE(status_at(20000));
  EXPECT_TRUE(shows(first_session)) << window.execute(kShown);

  // Played from the first session into the second.
  slide_to(29000);
  ASSERT_TRUE(status_at(29000));
  window.execute(R"js(
    const select = document.getElementById('replay-speed');
    select.value = '16';
    select.dispatchEvent(new Event('change'));
    return true;)js");
  ASSERT_TRUE(window.wait_until("__replay.status.speed === 16"));
  click("replay-play");
  ASSERT_TRUE(window.wait_until("__replay.status.position_ms >= 36000", 60s)) << window.execute("return __replay.status;");
  window.invoke("replay_control", {{"action", "pause"}});
  EXPECT_TRUE(shows(not_recorded)) << window.execute(kShown);
}

// The chart's zoom and pan in a replay, on the recorded clock: the wheel zooms with the
// right edge at the position, a drag pans back and the view holds while the recording
// plays on, and "Live" returns to the position.
TEST_F(PageReplay, TheChartZoomsAndPansOnTheRecordedClock) {
  auto& window = open_recording(recording(), {"--chart"});
  ASSERT_TRUE(status_at(0));
  slide_to(36000);
  ASSERT_TRUE(status_at(36000));
  ASSERT_TRUE(window.wait_until("priceChart.pixelOf(10.02, replayBar.chartTimeAt(20000)) !== null", 30s));
  const auto view = [&] {
    return window.execute(R"js(
      const panel = document.getElementById('chart-panel');
      const area = priceChart.plotArea();
      return { span: Number(panel.dataset.spanMs), live: panel.dataset.live, right: area.right,
               msPerPixel: area.msPerPixel, position: replayBar.chartTimeAt(__replay.status.position_ms) };)js");
  };
  const auto wheel = [&](double delta_y) {
    window.execute(R"js(
      const canvas = document.getElementById('chart-canvas');
      const box = canvas.getBoundingClientRect();
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], clientX: box.left + 100, clientY: box.top + 60,
                                                     bubbles: true, cancelable: true }));
      return true;)js",
                   json::array{delta_y});
    window.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](true)));");
  };
  const auto number = [](const json::value& v, const char* key) { return v.at(key).to_number<double>(); };

  wheel(-100);
  json::value shown = view();
  EXPECT_EQ(number(shown, "span"), 240000) << shown;
  EXPECT_EQ(shown.at("live"), "true");
  EXPECT_NEAR(number(shown, "right"), number(shown, "position"), number(shown, "msPerPixel")) << shown;
  wheel(-5000);
  wheel(-5000);
  EXPECT_EQ(number(view(), "span"), 30000);

  // Dragged 100 px back: five seconds of the recorded clock at this zoom.
  const json::value box = window.execute(R"js(
    const box = document.getElementById('chart-canvas').getBoundingClientRect();
    return [Math.round(box.left + 200), Math.round(box.top + 60), devicePixelRatio];)js");
  const int x = box.as_array().at(0).to_number<int>();
  const int y = box.as_array().at(1).to_number<int>();
  const auto move = [](int to_x, int to_y) {
    return json::object{{"type", "pointerMove"}, {"duration", 50}, {"origin", "viewport"}, {"x", to_x}, {"y", to_y}};
  };
  window.perform_actions(json::array{{{"type", "pointer"},
                                      {"id", "mouse"},
                                      {"parameters", {{"pointerType", "mouse"}}},
                                      {"actions", json::array{move(x, y), {{"type", "pointerDown"}, {"button", 0}},
                                                              move(x + 50, y), move(x + 100, y),
                                                              {{"type", "pointerUp"}, {"button", 0}}}}}});
  window.release_actions();
  ASSERT_TRUE(window.wait_until("document.getElementById('chart-panel').dataset.live === 'false'", 30s));
  const json::value panned = view();
  const double ratio = box.as_array().at(2).to_number<double>();
  EXPECT_NEAR(number(panned, "right"), number(panned, "position") - 100 * ratio * number(panned, "msPerPixel"),
              4 * number(panned, "msPerPixel"))
      << panned;

  // Playing on: the view holds where it was.
  click("replay-play");
  ASSERT_TRUE(window.wait_until("__replay.status && __replay.status.position_ms >= 38000", 30s));
  const json::value held = view();
  EXPECT_EQ(held.at("live"), "false");
  EXPECT_EQ(number(held, "right"), number(panned, "right")) << held;

  // "Live": the recorded clock's now at the right edge again, at the zoom chosen.
  click("chart-live");
  ASSERT_TRUE(window.wait_until("document.getElementById('chart-panel').dataset.live === 'true'", 30s));
  const json::value live = view();
  EXPECT_GE(number(live, "right"), number(panned, "position") + 2000) << live;
  EXPECT_EQ(number(live, "span"), 30000);
  click("replay-play");
}

}  // namespace
