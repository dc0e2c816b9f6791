// Recording and replaying a session in the real program window: --record writes what the
// relay sends, exactly, and flushes it when the window closes, or when the program is told
// to end (SIGTERM, SIGINT, SIGHUP); the simulated relay's --replay serves it back, and the
// viewer shows the same ladder and tape; a record file that cannot be opened leaves the
// viewer working, without the REC mark.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"
#include "xvfb_display.hpp"

namespace {

using orvalis::testing::ChildOptions;
using orvalis::testing::ChildProcess;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

// The frames of the scenario, as the relay sends them: the viewer must record them byte for
// byte (spacing, "4.250", the escaped quote), not as it understood them.
const std::vector<std::string> kFrames = {
    R"({"type":"contract_info","long_name":"Abat \"A\" Corp","industry":"Batteries","category":"Tech"})",
    R"({"type":"depth","position":0,"operation":0,"side":"bid","price":4.250,"size":500,"exchange":"NSDQ"})",
    R"({"type":"depth","position":1,"operation":0,"side":"bid","price":4.25,"size":200,"exchange":"ARCA"})",
    R"({"type":"depth", "position":2,"operation":0,"side":"bid","price":4.24,"size":300,"exchange":"NSDQ"})",
    R"({"type":"depth","position":0,"operation":0,"side":"ask","price":4.27,"size":100,"exchange":"IEX"})",
    R"({"type":"trade","time":"09:30:00.100","price":4.26,"size":300,"exchange":"NSDQ"})",
    R"({"type":"trade","time":"09:30:00.200","price":4.27,"size":12000,"exchange":"ARCA"})",
    R"({"type":"trade","time":"09:30:00.300","price":4.25,"size":50,"exchange":"IEX"})",
};

std::string json_text(std::string_view text) { return json::serialize(json::string(text)); }

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The recording of one session of the scenario: its header, the connection's "connected",
// every frame exactly as the relay sent it, and its "disconnected" last; each line's time a
// whole number that never goes back.
void expect_recorded_session(const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 3 + kFrames.size()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\{"recording":"orvalis","version":1,"started":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\})")))
      << lines[0];
  std::vector<std::string> expected_rest{R"(,"feed":"l2","event":"connected","symbol":"ABAT"})"};
  for (const auto& frame : kFrames) {
    expected_rest.push_back(R"(,"feed":"l2","symbol":"ABAT","text":)" + json_text(frame) + "}");
  }
  expected_rest.push_back(R"(,"feed":"l2","event":"disconnected","symbol":"ABAT"})");
  const std::regex stamp(R"(^\{"ms":(\d+))");
  long long last_ms = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch ms;
    ASSERT_TRUE(std::regex_search(lines[i], ms, stamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(ms.length(0)), expected_rest[i - 1]);
    EXPECT_GE(std::stoll(ms[1].str()), last_ms) << lines[i];
    last_ms = std::stoll(ms[1].str());
  }
}

// What the trader sees of the market: the ladder's and the tape's cell texts.
constexpr const char* kScreen = R"js(
  const cells = (selector) => Array.from(document.querySelectorAll(selector)).map((r) =>
      Array.from(r.cells).map((c) => c.textContent));
  return { ladder: cells('#book-body tr'), tape: cells('#tas-body tr'),
           tob: [document.getElementById('tob-bid').textContent, document.getElementById('tob-ask').textContent] };)js";

constexpr const char* kAllShown =
    "document.querySelectorAll('#tas-body tr').length === 3 && document.getElementById('tob-ask').textContent === '4.27'";

constexpr const char* kRecVisible =
    "(() => { const r = document.getElementById('rec-indicator'); return !r.hidden && r.offsetWidth > 0; })()";

class PageRecording : public page::PageWindowTest {
 protected:
  PageRecording() : PageWindowTest("page-recording") {}

  std::filesystem::path market_script() {
    std::vector<std::string> lines;
    for (const auto& frame : kFrames) lines.push_back(R"({"send":)" + json_text(frame) + "}");
    lines.push_back(R"({"hold":true})");
    return page::write_script(scripts_, "market.jsonl", lines);
  }
};

TEST_F(PageRecording, RecordsTheRelaysFramesExactlyAndTheReplayShowsTheSameScreen) {
  const auto recording = scripts_ / "session.jsonl";
  json::value recorded_screen;
  {
    RelaySimProcess sim({"--quiet", "--script", market_script().string()});
    auto& window = open({"ABAT", "--remote", page::l2_url(sim), "--record", recording.string()});
    ASSERT_TRUE(window.wait_until(kAllShown, 30s)) << window.log();
    EXPECT_TRUE(window.wait_until(kRecVisible, 10s));
    recorded_screen = window.execute(kScreen);
    // Beside the mark, in the window as it opens, every status text shows whole.
    const json::value cut = window.execute(R"js(
      const status = document.getElementById('status-text');
      const shown = status.textContent;
      const cut = [];
      for (const text of ['Disconnected', 'Connecting\u2026', 'ABAT', 'ABAT \u00b7 no data 12s', 'ABAT \u00b7 reconnecting']) {
        status.textContent = text;
        if (status.scrollWidth > status.clientWidth) cut.push([text, status.scrollWidth, status.clientWidth]);
      }
      status.textContent = shown;
      return cut;)js");
    EXPECT_EQ(cut, json::array{}) << "status texts cut beside the REC mark";

    // Closing the window ends the process once its connection has closed: the recording
    // ends with the connection's "disconnected", flushed before the process ends.
    const auto pid = window.app_pid();
    ASSERT_TRUE(pid);
    window.invoke_without_waiting("close_window");
    ASSERT_TRUE(WindowHarness::wait_for_exit(*pid, 30s)) << window.log();
  }

  expect_recorded_session(lines_of(recording));

  // The same session served again, as fast as the viewer takes it.
  RelaySimProcess replay({"--replay", recording.string(), "--speed", "0"});
  window_.reset();
  auto& window = open({"ABAT", "--remote", page::l2_url(replay)});
  ASSERT_TRUE(window.wait_until(kAllShown, 30s)) << window.log() << replay.output();
  EXPECT_EQ(window.execute(kScreen), recorded_screen);
  EXPECT_TRUE(replay.wait_for_line("replay done", 30s)) << replay.output();
  EXPECT_FALSE(window.execute("return !document.getElementById('rec-indicator').hidden;").as_bool());
}

TEST_F(PageRecording, ARecordFileThatCannotBeOpenedLeavesTheViewerWorkingWithoutTheMark) {
  RelaySimProcess sim({"--quiet", "--script", market_script().string()});
  const auto unwritable = scripts_ / "missing" / "session.jsonl";
  auto& window = open({"ABAT", "--remote", page::l2_url(sim), "--record", unwritable.string()});
  ASSERT_TRUE(window.wait_until(kAllShown, 30s)) << window.log();
  // One ERROR line names the file and the reason.
  const std::string log = window.log();
  const auto at = log.find("orvalis_gui: Not recording: cannot open " + unwritable.string() + ": No such file or directory");
  ASSERT_NE(at, std::string::npos) << log;
  const auto line_start = log.rfind('\n', at) + 1;
  EXPECT_NE(log.substr(line_start, at - line_start).find("ERROR"), std::string::npos) << log;
  EXPECT_TRUE(window.execute("return document.getElementById('rec-indicator').hidden;").as_bool());
  EXPECT_EQ(window.execute("return document.getElementById('rec-indicator').offsetWidth;").as_int64(), 0);
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// Told to end by a signal, the program ends as when its last window closes: the connection
// closed, the recording holding every frame received and its "disconnected", status 0. Run
// on a display of its own without WebDriver, so that its exit status is the test's to see.
TEST_F(PageRecording, ASignalToEndClosesTheConnectionAndFinishesTheRecording) {
  ChildProcess xvfb;
  const auto artifacts = WindowHarness::artifacts_dir();
  std::filesystem::create_directories(artifacts);
  const std::string display = orvalis::testing::start_xvfb(xvfb, artifacts / "page-recording-signals-xvfb.log");
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    RelaySimProcess sim({"--quiet", "--script", market_script().string()});
    const auto recording = scripts_ / (std::string(name) + ".jsonl");
    ChildOptions options;
    options.argv = {ORVALIS_GUI_PATH, "ABAT", "--remote", page::l2_url(sim), "--record", recording.string()};
    options.set_env = {{"DISPLAY", display},    {"HOME", home_.string()},       {"GDK_BACKEND", "x11"},
                       {"NO_AT_BRIDGE", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    options.unset_env = {"WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER"};
    options.log = artifacts / ("page-recording-" + std::string(name) + ".log");
    std::filesystem::remove(options.log);
    ChildProcess program(options);

    // Every frame is in the file (the writer writes at least every 250 ms).
    const std::string last_frame = json_text(kFrames.back());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (orvalis::testing::read_text_file(recording).find(last_frame) == std::string::npos &&
           std::chrono::steady_clock::now() < until && program.running()) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(orvalis::testing::read_text_file(recording).find(last_frame), std::string::npos)
        << orvalis::testing::read_text_file(options.log);

    ASSERT_EQ(::kill(program.pid(), signal), 0);
    const auto status = program.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after " << name;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
    expect_recorded_session(lines_of(recording));
    EXPECT_TRUE(sim.wait_for_line("close frame code=none", 30s)) << sim.output();
  }
}

}  // namespace
