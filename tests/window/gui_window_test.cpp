// The desktop program itself (orvalis-gui) in a real window under Xvfb, driven through
// WebKitWebDriver: it opens, answers the page's bridge and ends when the page closes it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::ChildOptions;
using orvalis::testing::ChildProcess;
using orvalis::testing::InvokeResult;
using orvalis::testing::WindowHarness;
using orvalis::testing::WindowHarnessOptions;
namespace json = boost::json;
using namespace std::chrono_literals;

// Makes an empty directory per process and test: pid 4242 with "help" gives orvalis-gui-4242-help
// under the temp directory. The caller removes it when done.
std::filesystem::path fresh_home(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("orvalis-gui-" + std::to_string(::getpid()) + "-" + name);
  // A reused pid could find an earlier run's directory here; when there is none, this does
  // nothing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(GuiWindow, OpensAnswersTheBridgeAndEndsOnCloseWindow) {
  const auto home = fresh_home("window");
  WindowHarnessOptions options;
  options.name = "gui-window";
  options.binary = ORVALIS_GUI_PATH;
  // No symbol: nothing connects. The relay address is a closed loopback port all the same.
  options.args = {"--remote", "ws://127.0.0.1:9/api/ws/l2", "--depth", "25"};
  options.home = home;
  WindowHarness window(std::move(options));
  // Both conditions matter: the invoke calls below go through the bridge object, which a loaded
  // document alone does not prove is there.
  ASSERT_TRUE(window.wait_until("document.readyState === 'complete' && !!window.__ORVALIS__", 60s))
      << window.log();
  EXPECT_EQ(window.title(), "qmL2");

  const InvokeResult state = window.invoke("get_state");
  ASSERT_TRUE(state.ok) << state.value;
  EXPECT_EQ(state.value.at("connected"), json::value(false));
  EXPECT_TRUE(state.value.at("symbol").is_null());
  // The 25 given to --depth comes back through the bridge, so this also checks that the command
  // line reached the host's state.
  EXPECT_EQ(state.value.at("depth").to_number<std::int64_t>(), 25);

  const InvokeResult unknown = window.invoke("launch_rockets");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, json::value("unknown command `launch_rockets`"));

  // Taken while the program still runs, because the wait below needs the pid after the window has
  // gone.
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid) << window.log();
  // The command closes the page that would receive its answer, so the process exit is what gets
  // checked.
  window.invoke_without_waiting("close_window");
  EXPECT_TRUE(WindowHarness::wait_for_exit(*pid)) << window.log();
  std::filesystem::remove_all(home);
}

TEST(GuiProgram, HelpExitsZeroWithoutADisplay) {
  const auto home = fresh_home("help");
  ChildOptions options;
  options.argv = {ORVALIS_GUI_PATH, "--help"};
  // With neither X11 nor Wayland named, --help has to be handled before any window is opened.
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.set_env = {{"HOME", home.string()}};
  options.log = home / "help.log";
  ChildProcess program(options);
  const auto status = program.wait_exit(60s);
  ASSERT_TRUE(status) << "--help kept running";
  // WEXITSTATUS has a meaning only after a normal exit; death by a signal fails this check.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The log lies inside home, so it is read before the directory is removed.
  const std::string help = orvalis::testing::read_text_file(options.log);
  EXPECT_NE(help.find("Level II market depth viewer"), std::string::npos) << help;
  EXPECT_NE(help.find("--luld-ws-url"), std::string::npos) << help;
  std::filesystem::remove_all(home);
}

}  // namespace
