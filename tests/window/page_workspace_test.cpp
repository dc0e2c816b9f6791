// The workspace in a real window: the windows saved when the program ends come back with
// --restore, a named layout comes back with --layout, a damaged workspace file is set aside,
// windows of one link group follow each other's connect, the symbol field takes a new symbol
// in one keystroke, Ctrl+= zooms the page while "+" still steps the depth, and a low window
// with the chart still shows three levels of the ladder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "x11_windows.hpp"
// After the others: Xlib's macros (None, Bool) would clash with their names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvalis::testing::page {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class PageWorkspace : public PageWindowTest {
 protected:
  PageWorkspace() : PageWindowTest("page-workspace") {}

  std::filesystem::path config() const { return home_ / ".config" / "quillmere"; }

  WindowHarness& start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--remote", l2_url(relay_)});
    return open(std::move(args));
  }

  // Every window's page ready, in the order the driver lists them.
  std::vector<std::string> windows(std::size_t count) {
    const auto handles = window_->wait_for_windows(count, 60s);
    EXPECT_TRUE(handles) << window_->log();
    if (!handles) return {};
    for (const auto& handle : *handles) {
      window_->switch_to_window(handle);
      EXPECT_TRUE(window_->wait_until(kPageReady, 60s)) << window_->log();
    }
    return *handles;
  }

  bool shows_connected(const std::string& symbol) {
    return window_->wait_until("document.getElementById('status-dot').classList.contains('connected') && "
                               "document.getElementById('status-text').textContent === '" + symbol + "'",
                               60s);
  }

  std::string symbol() { return std::string(window_->invoke("get_state").value.at("symbol").as_string()); }

  // Ends the program with SIGTERM, as a logout does, and waits until it has gone.
  void end_program() {
    const auto pid = window_->app_pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(WindowHarness::wait_for_exit(*pid, 60s)) << window_->log();
    window_.reset();
  }

  json::value saved_workspace() {
    std::ifstream in(config() / "workspace.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }

  RelaySimProcess relay_{{"--rate", "50", "--seed", "5"}};
};

TEST_F(PageWorkspace, TheWindowsSavedAtTheEndComeBackWithRestore) {
  start({"AAA", "--open", "BBB,CCC"});
  const auto handles = windows(3);
  ASSERT_EQ(handles.size(), 3u);
  // AAA: depth 20, blue; BBB: the chart by its key, blue; CCC: stays as it opened.
  for (const auto& handle : handles) {
    window_->switch_to_window(handle);
    const std::string s = symbol();
    if (s == "AAA") {
      ASSERT_TRUE(window_->invoke("set_depth", json::object{{"depth", 20}}).ok);
      ASSERT_TRUE(window_->invoke("set_link_group", json::object{{"group", "blue"}}).ok);
    } else if (s == "BBB") {
      window_->press_keys({"c"});
      ASSERT_TRUE(window_->wait_until("!document.getElementById('chart-panel').hidden"));
      ASSERT_TRUE(window_->wait_until("document.getElementById('chart-divider') && "
                                      "!document.getElementById('chart-divider').hidden"));
      window_->execute("document.getElementById('link-group-btn').click(); return null;");  // none -> red
      window_->execute("document.getElementById('link-group-btn').click(); return null;");  // red -> green
      ASSERT_TRUE(window_->wait_until("document.getElementById('link-group-btn').dataset.group === 'green'"));
    }
  }
  end_program();

  struct stat st{};
  ASSERT_EQ(::stat((config() / "workspace.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto saved = saved_workspace();
  ASSERT_EQ(saved.at("windows").as_array().size(), 3u) << saved;

  start({"--restore"});
  const auto restored = windows(3);
  ASSERT_EQ(restored.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& handle : restored) {
    window_->switch_to_window(handle);
    ASSERT_TRUE(window_->wait_until("document.getElementById('status-dot').classList.contains('connected')", 60s));
    const auto state = window_->invoke("get_state").value;
    const std::string s(state.at("symbol").as_string());
    seen.push_back(s);
    const bool chart = window_->execute("return !document.getElementById('chart-panel').hidden;").as_bool();
    const std::string group(window_->execute("return document.getElementById('link-group-btn').dataset.group;").as_string());
    EXPECT_EQ(state.at("depth").to_number<int>(), s == "AAA" ? 20 : 15) << s;
    EXPECT_EQ(chart, s == "BBB") << s;
    EXPECT_EQ(group, s == "AAA" ? "blue" : s == "BBB" ? "green" : "none") << s;
    EXPECT_TRUE(shows_connected(s));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
}

// Ctrl+Q ends the program from any window, keeping every window in the workspace, each
// with its place and size.
TEST_F(PageWorkspace, CtrlQEndsTheProgramAndKeepsEveryWindow) {
  start({"AAA", "--open", "BBB"});
  ASSERT_EQ(windows(2).size(), 2u);
  ASSERT_TRUE(shows_connected(symbol()));
  const auto pid = window_->app_pid();
  ASSERT_TRUE(pid);
  // A real key press (WebDriver's reach the page only): the pointer over a window, whose
  // keyboard focus follows it on a display without a window manager.
  {
    const auto display = open_x_display(window_->display());
    const auto shown = viewable_top_levels(display.get());
    ASSERT_FALSE(shown.empty());
    const auto& [id, attributes] = shown.front();
    XTestFakeMotionEvent(display.get(), -1, attributes.x + attributes.width / 2, attributes.y + attributes.height / 2, 0);
    const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display.get(), XK_q);
    XTestFakeKeyEvent(display.get(), control, True, 0);
    XTestFakeKeyEvent(display.get(), q, True, 0);
    XTestFakeKeyEvent(display.get(), q, False, 0);
    XTestFakeKeyEvent(display.get(), control, False, 0);
    XFlush(display.get());
  }  // the display closes before the harness stops it
  ASSERT_TRUE(WindowHarness::wait_for_exit(*pid, 60s)) << window_->log();
  window_.reset();
  const auto saved = saved_workspace().at("windows").as_array();
  ASSERT_EQ(saved.size(), 2u);
  std::vector<std::string> symbols;
  for (const auto& w : saved) {
    symbols.push_back(std::string(w.at("symbol").as_string()));
    EXPECT_GE(w.at("width").to_number<int>(), 500) << w;
    EXPECT_GE(w.at("height").to_number<int>(), 300) << w;
    EXPECT_TRUE(w.at("x").is_int64()) << w;  // X11 tells where a window is
  }
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"AAA", "BBB"}));
}

TEST_F(PageWorkspace, ANamedLayoutRoundTrips) {
  start({"AAA", "--open", "BBB"});
  ASSERT_EQ(windows(2).size(), 2u);
  ASSERT_TRUE(window_->invoke("save_layout", json::object{{"name", "Morning"}}).ok);
  const auto listed = window_->invoke("list_layouts").value;
  EXPECT_EQ(json::serialize(listed), R"({"layouts":["Morning"]})");
  const auto refused = window_->invoke("save_layout", json::object{{"name", "../escape"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::value("A layout name may hold only letters, digits, spaces, '-', '_' and '.'"));
  // The menu lists it.
  window_->execute("document.getElementById('layouts-btn').click(); return null;");
  EXPECT_TRUE(window_->wait_until("[...document.querySelectorAll('#layouts-menu .layouts-open')]"
                                  ".map((b) => b.textContent).join() === 'Morning'"));
  end_program();

  start({"ZZZ", "--layout", "Morning"});
  const auto handles = windows(2);
  ASSERT_EQ(handles.size(), 2u);
  std::vector<std::string> seen;
  for (const auto& handle : handles) {
    window_->switch_to_window(handle);
    ASSERT_TRUE(window_->wait_until("document.getElementById('status-dot').classList.contains('connected')", 60s));
    seen.push_back(symbol());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"AAA", "BBB"}));
}

TEST_F(PageWorkspace, ADamagedWorkspaceIsSetAsideAndTheProgramStartsWithoutIt) {
  std::filesystem::create_directories(config());
  { std::ofstream(config() / "workspace.json.bad") << "kept"; }
  { std::ofstream(config() / "workspace.json") << "{\"orvalis_workspace\":1,\"windows\":[{\"symbol\":"; }
  start({"AAA", "--restore"});
  EXPECT_TRUE(shows_connected("AAA"));  // as if there were no file: the symbol given
  EXPECT_EQ(window_->window_handles().size(), 1u);
  // Set aside under the first free name, the earlier copy kept.
  EXPECT_FALSE(std::filesystem::exists(config() / "workspace.json"));
  EXPECT_TRUE(std::filesystem::exists(config() / "workspace.json.bad.1"));
  const std::string log = window_->log();
  EXPECT_NE(log.find("is damaged (not valid JSON"), std::string::npos) << log;
  EXPECT_EQ(log.find("Workspace file"), log.rfind("Workspace file")) << "one warning: " << log;
  std::ifstream kept(config() / "workspace.json.bad");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(PageWorkspace, WindowsOfOneLinkGroupFollowEachOthersConnect) {
  start({"AAA", "--open", "BBB,CCC"});
  const auto handles = windows(3);
  ASSERT_EQ(handles.size(), 3u);
  std::string leader, follower, alone;
  for (const auto& handle : handles) {
    window_->switch_to_window(handle);
    ASSERT_TRUE(window_->wait_until("document.getElementById('status-dot').classList.contains('connected')", 60s));
    const std::string s = symbol();
    if (s == "CCC") {
      alone = handle;
      continue;
    }
    (s == "AAA" ? leader : follower) = handle;
    ASSERT_TRUE(window_->invoke("set_link_group", json::object{{"group", "blue"}}).ok);
    EXPECT_TRUE(window_->wait_until("document.getElementById('link-group-btn').dataset.group === 'blue'"));
  }

  // In the leader, as a trader does: a click selects the field's text, typing replaces it.
  window_->switch_to_window(leader);
  window_->click(window_->find_element("#symbol-input"));
  EXPECT_TRUE(window_->wait_until("(() => { const f = document.getElementById('symbol-input');"
                                  " return document.activeElement === f && f.selectionStart === 0 &&"
                                  " f.selectionEnd === f.value.length && f.value === 'AAA'; })()"));
  for (const char* key : {"n", "v", "d", "a"}) window_->press_keys({key});
  EXPECT_EQ(window_->execute("return document.getElementById('symbol-input').value;"), json::value("nvda"));
  window_->press_keys({keys::kEnter});
  EXPECT_TRUE(shows_connected("NVDA"));
  // No letter was also a shortcut: the chart and the alerts panel stayed shut.
  EXPECT_TRUE(window_->execute("return document.getElementById('chart-panel').hidden && "
                               "document.getElementById('alerts-panel').hidden;").as_bool());

  window_->switch_to_window(follower);
  EXPECT_TRUE(shows_connected("NVDA"));
  EXPECT_TRUE(window_->wait_until("document.getElementById('symbol-input').value === 'NVDA'"));
  window_->switch_to_window(alone);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(symbol(), "CCC");
  EXPECT_TRUE(shows_connected("CCC"));

  // "/" from outside a field puts the focus in the field with its text selected; Escape
  // after typing puts back the connected symbol.
  window_->execute("document.activeElement.blur(); return null;");
  window_->press_keys({"/"});
  EXPECT_TRUE(window_->wait_until("(() => { const f = document.getElementById('symbol-input');"
                                  " return document.activeElement === f && f.selectionStart === 0 &&"
                                  " f.selectionEnd === 3; })()"));
  window_->press_keys({"x"});
  window_->press_keys({keys::kEscape});
  EXPECT_TRUE(window_->wait_until("document.getElementById('symbol-input').value === 'CCC' && "
                                  "document.getElementById('settings-overlay').classList.contains('hidden')"));
}

TEST_F(PageWorkspace, CtrlEqualsZoomsThePageWhilePlusStillStepsTheDepth) {
  start({"AAA"});
  ASSERT_TRUE(shows_connected("AAA"));
  window_->execute("document.activeElement.blur(); return null;");
  const double width = window_->execute("return window.innerWidth;").to_number<double>();
  window_->press_keys({keys::kControl, "="});
  EXPECT_TRUE(window_->wait_until("window.innerWidth < " + std::to_string(width * 0.95))) << width;
  EXPECT_EQ(window_->invoke("get_view").value.at("zoom").to_number<double>(), 1.1);
  EXPECT_EQ(text("depth-value"), "15");
  window_->press_keys({"+"});
  EXPECT_TRUE(window_->wait_until("document.getElementById('depth-value').textContent === '16'"));
  EXPECT_EQ(window_->invoke("get_view").value.at("zoom").to_number<double>(), 1.1);
  window_->press_keys({keys::kControl, "0"});
  EXPECT_TRUE(window_->wait_until("window.innerWidth === " + std::to_string(static_cast<int>(width))));
}

// A window of 500 x 360 with the chart: the chart gives way before the ladder's third level.
TEST_F(PageWorkspace, ALowWindowWithTheChartStillShowsThreeLevels) {
  std::filesystem::create_directories(config());
  {
      std::ofstream out(config() / "workspace.json");
      out << R"({"orvalis_workspace":1,"windows":[{"symbol":"AAA","depth":15,"stats_visible":true,)"
          << R"("luld_enabled":false,"always_on_top":false,"chart":true,"chart_split":0.85,"zoom":1,)"
          << R"("link_group":"none","x":null,"y":null,"width":500,"height":360,"tape_filter":null}]})";
    }
    start({"--restore"});
    ASSERT_TRUE(shows_connected("AAA"));
    ASSERT_TRUE(window_->wait_until("document.querySelectorAll('#book-body tr').length >= 10", 60s));
    ASSERT_TRUE(window_->wait_until("window.innerHeight <= 370 && !document.getElementById('chart-panel').hidden"))
        << window_->execute("return [window.innerWidth, window.innerHeight];");
    // Rows of the ladder wholly inside its scrolling box.
    EXPECT_TRUE(window_->wait_until(R"js((() => {
      const box = document.getElementById('book-container').getBoundingClientRect();
      const rows = [...document.querySelectorAll('#book-body tr')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.height > 0 && b.top >= box.top - 0.5 && b.bottom <= box.bottom + 0.5;
      });
      return rows.length >= 3;
    })())js")) << window_->execute("const b = document.getElementById('book-container').getBoundingClientRect();"
                                   " return [b.top, b.bottom, document.getElementById('chart-panel').style.flex];");
  }

  }  // namespace
  }  // namespace orvalis::testing::page
