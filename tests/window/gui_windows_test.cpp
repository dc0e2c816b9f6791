// The program's several windows in a real display: Ctrl+N and open_window open windows
// with connections of their own, each page hears only its own window, closing one leaves
// the others and closing the last ends the program, --open opens a window per symbol, and
// every window's page runs in the one web process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "recording/recording_format.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::InvokeResult;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
using orvalis::testing::WindowHarnessOptions;
namespace json = boost::json;
using namespace std::chrono_literals;

class GuiWindows : public ::testing::Test {
 protected:
  // The program against a relay generating a market for every subscription.
  WindowHarness& start(std::vector<std::string> args) {
    home_ = std::filesystem::temp_directory_path() /
            ("orvalis-windows-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    WindowHarnessOptions options;
    options.name = std::string("gui-windows-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    options.binary = ORVALIS_GUI_PATH;
    options.args = {"--remote", "ws://127.0.0.1:" + std::to_string(relay_.port()) + "/api/ws/l2"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.home = home_;
    window_.emplace(std::move(options));
    EXPECT_TRUE(page_ready()) << window_->log();
    return *window_;
  }

  bool page_ready() {
    return window_->wait_until("document.readyState === 'complete' && !!window.__ORVALIS__", 60s);
  }

  // Switches to the window that is not among `before` once there is one more.
  std::string switch_to_new(const std::vector<std::string>& before) {
    const auto after = window_->wait_for_windows(before.size() + 1, 60s);
    EXPECT_TRUE(after) << window_->log();
    if (!after) return {};
    std::string added;
    for (const auto& handle : *after) {
      if (std::find(before.begin(), before.end(), handle) == before.end()) added = handle;
    }
    window_->switch_to_window(added);
    EXPECT_TRUE(page_ready()) << window_->log();
    return added;
  }

  // The symbol the current window's page says it is connected to, once it says so.
  bool shows_connected(const std::string& symbol) {
    return window_->wait_until("document.getElementById('status-dot').classList.contains('connected') && "
                               "document.getElementById('status-text').textContent === '" +
                                   symbol + "'",
                               60s);
  }

  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(home_);
  }

  RelaySimProcess relay_{{"--rate", "50", "--seed", "3"}};
  std::filesystem::path home_;
  std::optional<WindowHarness> window_;
};

TEST_F(GuiWindows, CtrlNOpensAWindowWithAConnectionOfItsOwnAndClosingItLeavesTheFirst) {
  auto& window = start({"AAA"});
  const std::string first = window.window_handle();
  ASSERT_TRUE(shows_connected("AAA")) << window.log();

  const auto before = window.window_handles();
  window.press_keys({orvalis::testing::keys::kControl, "n"});
  const std::string second = switch_to_new(before);
  ASSERT_FALSE(second.empty());
  // A new window shows nothing until a symbol is entered there.
  EXPECT_EQ(window.title(), "qmL2");
  window.send_keys(window.find_element("#symbol-input"), "bbb");
  window.click(window.find_element("#connect-btn"));
  ASSERT_TRUE(shows_connected("BBB")) << window.log();
  ASSERT_TRUE(relay_.wait_for_line("subscribed l2 BBB")) << relay_.output();
  // Its state is its own; the first window still shows its symbol, never the other's.
  EXPECT_EQ(window.invoke("get_state").value.at("symbol"), json::value("BBB"));
  window.switch_to_window(first);
  EXPECT_EQ(window.invoke("get_state").value.at("symbol"), json::value("AAA"));
  EXPECT_TRUE(shows_connected("AAA"));

  // The second window closes alone (as its page closing it would: a close from the page
  // itself ends the driver's session); the first stays connected.
  window.switch_to_window(second);
  window.close_window();
  ASSERT_TRUE(window.wait_for_windows(1, 60s)) << window.log();
  window.switch_to_window(first);
  EXPECT_TRUE(window.invoke("get_state").value.at("connected").as_bool());
  EXPECT_TRUE(relay_.wait_for_line("close frame code=none")) << relay_.output();

  // Closing the last window ends the program.
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid);
  window.invoke_without_waiting("close_window");
  EXPECT_TRUE(WindowHarness::wait_for_exit(*pid, 60s)) << window.log();
}

TEST_F(GuiWindows, OpenWindowConnectsTheNewWindowAndEveryPageRunsInOneWebProcess) {
  auto& window = start({"AAA", "--depth", "20"});
  ASSERT_TRUE(shows_connected("AAA"));
  const auto before = window.window_handles();
  const InvokeResult opened = window.invoke("open_window", json::object{{"symbol", "ccc"}});
  ASSERT_TRUE(opened.ok) << opened.value;
  switch_to_new(before);
  ASSERT_TRUE(shows_connected("CCC")) << window.log();
  const auto state = window.invoke("get_state").value;
  EXPECT_EQ(state.at("depth").to_number<std::int64_t>(), 20);  // taken from the window it came from
  EXPECT_TRUE(window.wait_until("document.querySelectorAll('#book-body tr').length > 0", 60s));
  const auto pid = window.app_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(orvalis::testing::web_processes(*pid), 1u);
}

// A recording of many symbols opens a window for each up to the bound, and says in the
// log that the rest got none; a window asked for past the bound says why in the window.
TEST_F(GuiWindows, NoMoreThan32WindowsOpenAndOneMoreSaysWhy) {
  const auto file = std::filesystem::temp_directory_path() / ("orvalis-many-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream out(file);
    out << orvalis::recording::header_line(std::chrono::system_clock::now()) << "\n";
    for (int i = 1; i <= 40; ++i) {
      out << orvalis::recording::connected_line(i, orvalis::recording::Feed::L2, "S" + std::to_string(i)) << "\n";
    }
  }
  auto& window = start({"--replay", file.string()});
  const std::string refusal = "At most 32 windows can be open: close one first";
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (window.log().find("No window for S33 and 7 more: " + refusal) == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(window.log().find("No window for S33 and 7 more: " + refusal), std::string::npos) << window.log();
  const auto handles = window.wait_for_windows(32, 120s);
  ASSERT_TRUE(handles) << window.log();

  window.switch_to_window(handles->front());
  window.press_keys({orvalis::testing::keys::kControl, "n"});
  // 32 pages share one web process: on a loaded machine the key can take a while to reach the page.
  EXPECT_TRUE(window.wait_until("document.getElementById('status-text').textContent === 'Error: " + refusal + "'", 120s))
      << window.execute("return document.getElementById('status-text').textContent;");
  EXPECT_NE(window.log().find("No new window: " + refusal), std::string::npos) << window.log();
  EXPECT_EQ(window.window_handles().size(), 32u);
  std::filesystem::remove(file);
}

TEST_F(GuiWindows, OpenWithSymbolsStartsAWindowForEach) {
  auto& window = start({"AAA", "--open", "BBB, ccc"});
  const auto handles = window.wait_for_windows(3, 60s);
  ASSERT_TRUE(handles) << window.log();
  std::vector<std::string> symbols;
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    ASSERT_TRUE(page_ready());
    ASSERT_TRUE(window.wait_until("document.getElementById('status-dot').classList.contains('connected')", 60s));
    symbols.push_back(std::string(window.invoke("get_state").value.at("symbol").as_string()));
  }
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
  EXPECT_EQ(orvalis::testing::web_processes(*window.app_pid()), 1u);
}

}  // namespace
