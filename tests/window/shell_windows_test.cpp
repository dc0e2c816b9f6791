// Several windows of one shell in real windows: the probe opens more windows through a
// window's handle (its "open" command) or at another launch's request; each has its own
// label, page, events and window operations, all pages share one web process, and the
// program lasts as long as one window is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "private_session_bus.hpp"
#include "shell_probe_window.hpp"
#include "x11_windows.hpp"

namespace {

using orvalis::testing::ChildOptions;
using orvalis::testing::ChildProcess;
using orvalis::testing::InvokeResult;
using orvalis::testing::WindowHarness;
using orvalis::testing::X11Window;
using orvalis::testing::shell::kProbeReady;
using orvalis::testing::shell::ShellWindow;
namespace json = boost::json;
using namespace std::chrono_literals;

class ShellWindows : public ShellWindow {
 protected:
  // Asks the current window for another one and makes that one current once its page is
  // ready; its handle.
  std::string open_another() {
    auto& window = *window_;
    const auto before = window.window_handles();
    const InvokeResult opened = window.invoke("open");
    EXPECT_TRUE(opened.ok) << opened.value;
    return switch_to_new(before);
  }

  // Switches to the one window not among `before` once there is one more, and waits for its page.
  std::string switch_to_new(const std::vector<std::string>& before) {
    auto& window = *window_;
    const auto after = window.wait_for_windows(before.size() + 1);
    EXPECT_TRUE(after) << window.log();
    if (!after) return {};
    std::string added;
    for (const auto& handle : *after) {
      if (std::find(before.begin(), before.end(), handle) == before.end()) added = handle;
    }
    window.switch_to_window(added);
    EXPECT_TRUE(window.wait_until(kProbeReady)) << window.log();
    return added;
  }

  json::value number_of_current() { return window_->invoke("whoami").value.at("number"); }

  bool wait_for_log(const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (window_->log().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // Waits until the native window with `role` is gone.
  bool wait_until_unmapped(const std::string& role) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const auto windows = app_windows();
      if (std::none_of(windows.begin(), windows.end(), [&](const X11Window& w) { return w.role == role; })) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(ShellWindows, MoreWindowsOpenBesideTheirOpenerWithLabelsOfTheirOwnInOneWebProcess) {
  auto& window = open();
  const std::string first = window.window_handle();
  const auto main = app_window();
  ASSERT_TRUE(main) << window.log();
  EXPECT_EQ(main->role, "main");

  const std::string second = open_another();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(number_of_current(), 2);
  EXPECT_EQ(window.title(), "qmL2");
  auto native = app_window(30s, "window-2");
  ASSERT_TRUE(native) << window.log();
  EXPECT_EQ(std::make_pair(native->x, native->y), std::make_pair(main->x + 32, main->y + 32));
  EXPECT_EQ(std::make_pair(native->width, native->height), std::make_pair(760, 450));
  EXPECT_EQ(native->title, "qmL2");
  EXPECT_EQ(native->min_width, 500);
  EXPECT_EQ(native->icon_sizes, main->icon_sizes);

  // A window opened from the second sits beside the second, not the first.
  open_another();
  EXPECT_EQ(number_of_current(), 3);
  native = app_window(30s, "window-3");
  ASSERT_TRUE(native) << window.log();
  EXPECT_EQ(std::make_pair(native->x, native->y), std::make_pair(main->x + 64, main->y + 64));

  const auto pid = window.app_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(orvalis::testing::web_processes(*pid), 1u) << "each window's page should run in the one web process";

  window.switch_to_window(first);
  EXPECT_EQ(number_of_current(), 1);
  EXPECT_EQ(window.invoke("echo", {{"still", "here"}}).value, json::parse(R"({"still":"here"})"));
  window.screenshot("shell-probe-windows");
}

TEST_F(ShellWindows, EventsAndWindowOperationsStayInTheirWindow) {
  auto& window = open();
  const std::string first = window.window_handle();
  const std::string second = open_another();
  ASSERT_FALSE(second.empty());

  constexpr const char* kListen = R"js(
    window.seen = [];
    window.__ORVALIS__.listen('tick', (e) => window.seen.push(e.payload));
    return true;)js";
  window.execute(kListen);
  window.switch_to_window(first);
  window.execute(kListen);

  // Each window's handle emits to its own page only; the reply comes after the event.
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", "to the first"}}).ok);
  window.switch_to_window(second);
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", "to the second"}}).ok);
  ASSERT_TRUE(window.invoke("title", {{"title", "SECOND \u2014 qmL2"}}).ok);
  EXPECT_EQ(window.execute("return window.seen;"), json::parse(R"(["to the second"])"));
  window.switch_to_window(first);
  EXPECT_EQ(window.execute("return window.seen;"), json::parse(R"(["to the first"])"));

  EXPECT_TRUE(wait_for_native_title("SECOND \u2014 qmL2", "window-2"));
  EXPECT_EQ(app_window(30s, "main")->title, "qmL2");
  EXPECT_EQ(window.invoke("window_state").value, json::parse(R"({"window_open":true})"));
}

TEST_F(ShellWindows, ClosingAWindowLeavesTheOthers) {
  auto& window = open();
  const std::string first = window.window_handle();
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid);

  // Closed by its page's command, by the window manager's close button, and by WebDriver
  // closing the browsing context.
  int number = 1;
  for (const std::string way : {"close command", "window manager", "browsing context"}) {
    SCOPED_TRACE(way);
    window.switch_to_window(first);
    open_another();
    ++number;
    const std::string role = "window-" + std::to_string(number);
    ASSERT_TRUE(app_window(30s, role)) << window.log();
    if (way == "close command") {
      window.invoke_without_waiting("close");
    } else if (way == "window manager") {
      orvalis::testing::x11_request_close(window.display(), app_window(30s, role)->id);
    } else {
      EXPECT_EQ(window.close_window(), std::vector<std::string>{first});
    }
    EXPECT_TRUE(wait_until_unmapped(role)) << window.log();
    EXPECT_TRUE(wait_for_log("probe window " + std::to_string(number) + " gone")) << window.log();
    EXPECT_TRUE(window.wait_for_windows(1)) << window.log();

    window.switch_to_window(first);
    EXPECT_TRUE(window.invoke("echo", {{"after", way}}).ok);
    EXPECT_FALSE(orvalis::testing::process_ended(*pid));
  }
  EXPECT_EQ(window.log().find("probe window 1 gone"), std::string::npos) << window.log();
}

TEST_F(ShellWindows, TheProgramLastsUntilItsLastWindowCloses) {
  auto& window = open();
  const std::string first = window.window_handle();
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid);
  const std::string second = open_another();
  window.switch_to_window(first);

  // The first window goes; the second carries on, and opens the next in the same web process.
  window.invoke_without_waiting("close");
  EXPECT_TRUE(wait_for_log("probe window 1 gone")) << window.log();
  ASSERT_TRUE(window.wait_for_windows(1)) << window.log();
  window.switch_to_window(second);
  EXPECT_TRUE(window.invoke("echo").ok);
  EXPECT_FALSE(orvalis::testing::process_ended(*pid));
  open_another();
  EXPECT_EQ(number_of_current(), 3);
  EXPECT_EQ(orvalis::testing::web_processes(*pid), 1u);

  // The last two close; only the last one's going ends the program.
  window.invoke_without_waiting("close");
  EXPECT_TRUE(wait_for_log("probe window 3 gone")) << window.log();
  EXPECT_EQ(window.log().find("probe window closed"), std::string::npos);
  window.switch_to_window(second);
  window.invoke_without_waiting("close");
  EXPECT_TRUE(WindowHarness::wait_for_exit(*pid)) << window.log();
  EXPECT_NE(window.log().find("probe window 2 gone"), std::string::npos) << window.log();
  EXPECT_NE(window.log().find("probe window closed"), std::string::npos) << window.log();
}

// Another launch asking the running probe for a window over `bus`: its exit status (0 the
// window opened, 3 nobody answered, 4 refused), once the probe answers at all.
int ask_for_window(const orvalis::testing::PrivateSessionBus& bus, const std::filesystem::path& home,
                   const std::string& symbol, bool until_answered = true) {
  ChildOptions options;
  options.argv = {ORVALIS_SHELL_PROBE_PATH, "--request-window=" + symbol};
  options.set_env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"HOME", home.string()}};
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};  // asking needs no display
  options.log = home / "request.log";
  // The program takes the name shortly after it starts.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (true) {
    ChildProcess launch(options);
    const auto status = launch.wait_exit(60s);
    const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    if (code != 3 || !until_answered || std::chrono::steady_clock::now() >= until) return code;
    std::this_thread::sleep_for(100ms);
  }
}

// The desktop entry's "New Window": a second launch hands the request to the running
// program over the session bus, which opens the window; without a taker it says so.
TEST_F(ShellWindows, AnotherLaunchGetsItsWindowFromTheRunningProgram) {
  orvalis::testing::PrivateSessionBus bus;
  EXPECT_EQ(ask_for_window(bus, home_, "TSLA", false), 3) << "nobody runs yet: the launch should start on its own";

  auto& window = open({"--window-requests"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const auto before = window.window_handles();
  ASSERT_EQ(ask_for_window(bus, home_, " tsla "), 0) << window.log();
  switch_to_new(before);
  EXPECT_EQ(window.invoke("whoami").value, json::parse(R"({"number":2,"requested":"TSLA"})"));
  ASSERT_TRUE(app_window(30s, "window-2"));
  EXPECT_EQ(orvalis::testing::web_processes(*window.app_pid()), 1u);
}

// However the windows are asked for (a page, another launch), at most 32 are open: each
// one more is refused with the reason, until one closes.
TEST_F(ShellWindows, AtMost32WindowsOpenAndEachRefusalSaysWhy) {
  orvalis::testing::PrivateSessionBus bus;
  auto& window = open({"--window-requests"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const std::string kRefusal = "At most 32 windows can be open: close one first";
  auto outcomes = [&](int opened, int refused) {
    json::array list;
    for (int i = 0; i < opened; ++i) list.emplace_back(nullptr);
    for (int i = 0; i < refused; ++i) list.emplace_back(kRefusal);
    return json::value(list);
  };
  const InvokeResult many = window.invoke("open_many", {{"count", 40}});
  ASSERT_TRUE(many.ok) << many.value;
  EXPECT_EQ(many.value, outcomes(31, 9));
  const auto handles = window.wait_for_windows(32);
  ASSERT_TRUE(handles) << window.log();

  EXPECT_EQ(ask_for_window(bus, home_, "TSLA"), 4) << window.log();
  EXPECT_NE(orvalis::testing::read_text_file(home_ / "request.log").find("request refused: " + kRefusal), std::string::npos)
      << orvalis::testing::read_text_file(home_ / "request.log");

  // One closes: there is room for one more.
  orvalis::testing::x11_request_close(window.display(), app_window(30s, "window-2")->id);
  EXPECT_TRUE(wait_until_unmapped("window-2")) << window.log();
  EXPECT_TRUE(wait_for_log("probe window 2 gone")) << window.log();
  EXPECT_EQ(window.invoke("open_many", {{"count", 2}}).value, outcomes(1, 1));
}

}  // namespace
