// Several windows in one process: each window's session has its own connection, its events
// reach its own page only, closing one leaves the others as they were, and settings saved
// in one window reconnect every connected window, never one that is gone. A session ends
// with its window, or when let go of.
#include <gtest/gtest.h>

#include <regex>

#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "scripted_relay.hpp"
#include "startup.hpp"
#include "windows.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::json;
using orvalis::testing::RecordedEvent;
using orvalis::testing::RecordingHandle;
using orvalis::testing::ScriptedRelay;
using namespace std::chrono_literals;

// Trades every 50 ms for as long as the test runs.
std::string steady_trades() {
  std::string script;
  for (int i = 0; i < 1200; ++i) {
    script += R"({"delay_ms":50,"send":{"type":"trade","time":"09:30:00.000","price":1.5,"size":)" +
              std::to_string(i + 1) + "}}\n";
  }
  return script;
}

class Windows : public orvalis::testing::HostFixture {
 protected:
  void use_relay(const std::string& url) {
    StartupValues values;
    values.settings = AppSettings{url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
    values.depth = 12;
    reset_state(values);
  }

  // The second window, opened from the first by the page's open_window.
  std::shared_ptr<RecordingHandle> open_second(std::string_view args) {
    const auto opened = call("open_window", args);
    EXPECT_TRUE(opened.first) << opened.second;
    const auto windows = handle_->opened_windows();
    if (windows.size() != 1) throw std::runtime_error("no second window");
    return windows[0].handle;
  }

  // The relay's number for the connection subscribed to `symbol`.
  static std::string connection_of(orvalis::testing::RelaySimProcess& sim, const std::string& symbol) {
    const std::regex pattern("connection ([0-9]+) subscribed l2 " + symbol);
    if (!sim.wait_for_line(pattern)) throw std::runtime_error("no subscription to " + symbol);
    std::smatch found;
    const std::string output = sim.output();
    if (!std::regex_search(output, found, pattern)) throw std::runtime_error("no subscription to " + symbol);
    return found[1];
  }

  static std::vector<std::string> statuses(const RecordingHandle& window) {
    std::vector<std::string> out;
    for (const auto& e : window.events_named("connection-status")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(Windows, EachWindowHasItsOwnConnectionAndClosingOneLeavesTheOthers) {
  ScriptedRelay relay(steady_trades());
  use_relay(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"AAA","depth":20})").first);
  auto second = open_second(R"({"symbol":" bbb "})");
  const std::string first_connection = connection_of(relay.sim(), "AAA");
  const std::string second_connection = connection_of(relay.sim(), "BBB");
  ASSERT_TRUE(second->wait_for_event("trade-update", 3));
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3));

  // Each page hears of its own connection only, and the new window took the display depth.
  EXPECT_EQ(statuses(*handle_), std::vector<std::string>{R"({"connected":true,"symbol":"AAA","ibkr_rows":10})"});
  EXPECT_EQ(statuses(*second), std::vector<std::string>{R"({"connected":true,"symbol":"BBB","ibkr_rows":10})"});
  EXPECT_EQ(second->titles(), std::vector<std::string>{"BBB \xE2\x80\x94 qmL2"});
  EXPECT_EQ(handle_->titles(), std::vector<std::string>{"AAA \xE2\x80\x94 qmL2"});

  // The second window closes: its connection goes, the first one's trades keep coming.
  handle_->opened_windows()[0].hooks.closed();
  ASSERT_TRUE(relay.sim().wait_for_line("connection " + second_connection + " close frame code=none"))
      << relay.sim().output();
  const auto trades = handle_->count("trade-update");
  ASSERT_TRUE(handle_->wait_for_event("trade-update", trades + 3));
  EXPECT_EQ(relay.sim().output().find("connection " + first_connection + " close"), std::string::npos);
  EXPECT_TRUE(json(call("get_state", "{}").second).at("connected").as_bool());
  const auto state = json(call("get_state", "{}").second);
  EXPECT_EQ(state.at("depth").as_int64(), 20);
}

TEST_F(Windows, ANewWindowWithoutASymbolConnectsNothingAndInheritsTheDepth) {
  ScriptedRelay relay(R"({"hold":true})" "\n");
  use_relay(relay.url());
  auto second = open_second("{}");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(second->events_named("connection-status").empty());
  // Its page's calls go to its own session.
  const auto hooks = handle_->opened_windows()[0].hooks;
  std::promise<std::string> answer;
  hooks.invoke("get_state", "{}", [&answer](bool, std::string body) { answer.set_value(std::move(body)); });
  const auto state = json(answer.get_future().get());
  EXPECT_EQ(state.at("depth").as_int64(), 12);
  EXPECT_TRUE(state.at("symbol").is_null());
  hooks.closed();
}

// A symbol with a newline and a terminal escape would forge a log line, reach the window
// title and the relay's subscription: every way a symbol comes in refuses it, saying why.
TEST_F(Windows, ASymbolThatIsNoSymbolIsRefusedWhereverItComesFrom) {
  orvalis::testing::LogCapture log;
  ScriptedRelay relay(R"({"hold":true})" "\n");
  use_relay(relay.url());
  const std::string forged = R"(A\n[error] x\u001b[31m)";
  const auto refused = std::make_pair(false, std::string("Symbol may hold only printable characters"));

  EXPECT_EQ(call("connect", R"({"depth":10,"symbol":")" + forged + R"("})"), refused);
  EXPECT_EQ(call("open_window", R"({"symbol":")" + forged + R"("})"), refused);
  EXPECT_EQ(call("connect", R"({"depth":10,"symbol":")" + std::string(33, 'a') + R"("})"),
            std::make_pair(false, std::string("Symbol is too long (at most 32 bytes)")));
  EXPECT_TRUE(handle_->opened_windows().empty());
  EXPECT_TRUE(handle_->events().empty());
  EXPECT_TRUE(handle_->titles().empty());

  // From the command line: the start-up symbol connects to nothing, --open opens no window
  // for it; each says so once in the log.
  StartupValues values;
  values.settings = AppSettings{relay.url(), std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
  values.symbol = "A\n[error] x\x1b[31m";
  values.open = {"tsla", "B\x1b]0;title\x07", "nvda"};
  auto workspace = make_workspace(values);
  EXPECT_EQ(more_windows(*workspace, values), (std::vector<std::string>{"TSLA", "NVDA"}));
  auto other = std::make_shared<orvalis::testing::RecordingHandle>();
  auto session = setup_app(other, workspace, values);
  bool connected = true;
  run(session->run([&connected](SessionState& s) -> boost::asio::awaitable<void> {
    connected = s.values.connected;
    co_return;
  }));
  EXPECT_FALSE(connected);
  EXPECT_TRUE(other->events().empty());
  EXPECT_EQ(log.count(spdlog::level::warn, "No window for a symbol of --open: Symbol may hold only printable characters"),
            1u)
      << log.dump();
  EXPECT_EQ(log.count(spdlog::level::warn, "No connect to the symbol given: Symbol may hold only printable characters"),
            1u)
      << log.dump();
  run(session->close());
  other->stop_runtime();

  // Nothing of it reached the relay.
  ASSERT_TRUE(call("connect", R"({"symbol":"after","depth":10})").first);
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 AFTER"));
  EXPECT_EQ(relay.sim().output().find("subscribed l2 A\n"), std::string::npos) << relay.sim().output();
  EXPECT_EQ(relay.sim().output().find("subscribed l2 B"), std::string::npos) << relay.sim().output();
}

TEST_F(Windows, SavingSettingsInOneWindowReconnectsEveryConnectedWindow) {
  orvalis::testing::TempDir home;
  orvalis::testing::ScopedEnv home_env("HOME", home.path().string());
  ScriptedRelay first(R"({"hold":true})" "\n");
  ScriptedRelay second(R"({"hold":true})" "\n");
  use_relay(first.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"AAA","depth":10})").first);
  auto other = open_second(R"({"symbol":"BBB"})");
  ASSERT_TRUE(first.sim().wait_for_line("subscribed l2 BBB"));

  ASSERT_TRUE(call("save_settings", R"({"remote":")" + second.url() + R"(","apiKey":"","luldWsUrl":"ws://x"})").first);
  EXPECT_TRUE(second.sim().wait_for_line("subscribed l2 AAA")) << second.sim().output();
  EXPECT_TRUE(second.sim().wait_for_line("subscribed l2 BBB")) << second.sim().output();
  // Its connection stopped before the window goes, so nothing of it outlives the test.
  const auto hooks = handle_->opened_windows()[0].hooks;
  std::promise<void> stopped;
  hooks.invoke("disconnect", "{}", [&stopped](bool, std::string) { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(60s), std::future_status::ready);
  hooks.closed();
}

// A save in one window queued while another window closes: the closed window's session
// has left the workspace, so the save reconnects the open window only.
TEST_F(Windows, ASaveInAnotherWindowNeverReconnectsAWindowThatClosed) {
  orvalis::testing::TempDir home;
  orvalis::testing::ScopedEnv home_env("HOME", home.path().string());
  ScriptedRelay first(R"({"hold":true})" "\n");
  ScriptedRelay second(R"({"hold":true})" "\n");
  use_relay(first.url());
  auto closing = std::make_shared<RecordingHandle>(1);
  auto staying = std::make_shared<RecordingHandle>(1);
  WindowHooks gone = attach_new_window(workspace_, NewWindow{"AAA"})(closing);
  WindowHooks open = attach_new_window(workspace_, NewWindow{"BBB"})(staying);
  ASSERT_TRUE(first.sim().wait_for_line("subscribed l2 AAA")) << first.sim().output();
  ASSERT_TRUE(first.sim().wait_for_line("subscribed l2 BBB")) << first.sim().output();

  // Both runtimes held: the save waits in the open window while the other window goes.
  orvalis::testing::HeldRuntime closing_held(closing->executor());
  orvalis::testing::HeldRuntime staying_held(staying->executor());
  std::promise<std::pair<bool, std::string>> saved;
  open.invoke("save_settings", R"({"remote":")" + second.url() + R"(","apiKey":"","luldWsUrl":"ws://x"})",
              [&saved](bool ok, std::string body) { saved.set_value({ok, std::move(body)}); });
  gone.closed();
  gone = {};
  // The save runs to its end first, then the closed window's close.
  staying_held.release();
  auto answer = saved.get_future();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(answer.get().first);
  closing_held.release();
  ASSERT_TRUE(orvalis::testing::only_the_test_holds(closing)) << "the closed window's session never ended";

  EXPECT_EQ(statuses(*closing), std::vector<std::string>{R"({"connected":true,"symbol":"AAA","ibkr_rows":10})"});
  ASSERT_TRUE(second.sim().wait_for_line("subscribed l2 BBB")) << second.sim().output();
  EXPECT_EQ(second.sim().output().find("subscribed l2 AAA"), std::string::npos) << second.sim().output();

  open.closed();
  open = {};
  ASSERT_TRUE(orvalis::testing::only_the_test_holds(staying));
}

// The first window's attach fails after its session started, say: the session let go of
// without a close ends all the same, its connection closed, its window and workspace let go.
TEST_F(Windows, ASessionLetGoOfWithoutACloseEndsAndLetsGoOfWhatItHeld) {
  ScriptedRelay relay(R"({"hold":true})" "\n");
  StartupValues values;
  values.settings = AppSettings{relay.url(), std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
  auto window = std::make_shared<RecordingHandle>(1);
  auto workspace = make_workspace(values);
  const std::weak_ptr<Workspace> weak_workspace = workspace;
  auto session = Session::start(window, workspace, initial_values(values));
  run(session->run([](SessionState& s) -> boost::asio::awaitable<void> { (void)co_await connect_inner(s, "CCC"); }));
  const std::string connection = connection_of(relay.sim(), "CCC");
  EXPECT_EQ(workspace->sessions().size(), 1u);

  session.reset();
  ASSERT_TRUE(relay.sim().wait_for_line("connection " + connection + " close frame code=none")) << relay.sim().output();
  ASSERT_TRUE(orvalis::testing::only_the_test_holds(window));
  EXPECT_TRUE(workspace->sessions().empty());
  workspace.reset();
  EXPECT_TRUE(weak_workspace.expired());
}

}  // namespace
}  // namespace orvalis_gui
