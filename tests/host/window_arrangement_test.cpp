// Arranging windows through the page's commands: named layouts saved, listed, opened in
// place of the open windows and deleted; link groups that carry a connect to the other
// windows of a colour and never to one in no group; the zoom and the chart's view kept for
// the workspace; and a saved window opened as it was.
#include <gtest/gtest.h>

#include <thread>

#include "host_test_support.hpp"
#include "saved_windows.hpp"
#include "startup.hpp"
#include "workspace_file.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::RecordingHandle;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempDir;
using namespace std::chrono_literals;

// No relay listens on the discard port: a connect is made and reconnects, which is all these
// tests need of it.
constexpr const char* kNoRelay = "ws://127.0.0.1:9/api/ws/l2";

class Arrangement : public orvalis::testing::HostFixture {
 protected:
  void SetUp() override {
    StartupValues values;
    values.settings = AppSettings{kNoRelay, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
    reset_state(values);
    // The fixture's window, known to the ledger as the shell's would be.
    hooks_ = tracked_hooks(workspace_, handle_, session_);
  }

  // A window opened from the fixture's by the page's open_window.
  std::shared_ptr<RecordingHandle> open_window(std::string_view args) {
    const std::size_t before = handle_->opened_windows().size();
    const auto opened = call("open_window", args);
    EXPECT_TRUE(opened.first) << opened.second;
    const auto windows = handle_->opened_windows();
    if (windows.size() != before + 1) throw std::runtime_error("no new window");
    return windows.back().handle;
  }

  // Waits until the window `n` opened from the fixture's has run every job queued so far.
  void settle(std::size_t n) {
    std::promise<void> done;
    handle_->opened_windows().at(n).hooks.invoke("get_state", "{}", [&done](bool, std::string) { done.set_value(); });
    if (done.get_future().wait_for(30s) != std::future_status::ready) throw std::runtime_error("the window is stuck");
  }

  // The symbol of the n-th "connection-status" with connected true, or "".
  static std::string connected_symbol(const RecordingHandle& window, std::size_t n = 1, std::chrono::milliseconds wait = 10s) {
    std::string symbol;
    window.wait_until(
        [&](const std::vector<orvalis::testing::RecordedEvent>& events) {
          std::size_t seen = 0;
          for (const auto& e : events) {
            if (e.name != "connection-status") continue;
            const auto payload = orvalis::testing::json(e.payload).as_object();
            if (payload.at("connected").as_bool() && ++seen == n) {
              symbol = std::string(payload.at("symbol").as_string());
              return true;
            }
          }
          return false;
        },
        wait);
    return symbol;
  }

  // Every window goes as the shell's would (the ledger lets go of its handle), and every
  // session ends, its connection with it, before the runtimes stop.
  void TearDown() override {
    for (const auto& window : handle_->opened_windows()) {
      if (window.hooks.closed) window.hooks.closed();
    }
    if (hooks_.closed) hooks_.closed();
    for (const auto& session : workspace_->running_sessions()) {
      if (session != session_) run(session->close());
    }
    HostFixture::TearDown();
  }

  TempDir home_dir_;
  ScopedEnv home_{"HOME", home_dir_.path().string()};
  WindowHooks hooks_;
};

TEST_F(Arrangement, LinkedWindowsFollowAConnectAndAWindowInNoGroupDoesNot) {
  ASSERT_TRUE(call("set_link_group", R"({"group":"blue"})").first);
  auto blue = open_window(R"({"group":"blue"})");
  auto red = open_window(R"({"group":"red"})");
  auto alone = open_window("{}");
  EXPECT_EQ(handle_->events_named("link-group").back().payload, R"({"group":"blue"})");

  ASSERT_TRUE(call("connect", R"({"symbol":"nvda","depth":15})").first);
  // The other blue window connects as if NVDA had been typed there, and only it.
  EXPECT_EQ(connected_symbol(*blue), "NVDA");
  // Retitled as a typed connect retitles, right after its status.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (blue->titles().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(blue->titles(), std::vector<std::string>{"NVDA \xE2\x80\x94 qmL2"});
  // A connect the follower makes is not passed back: the leader connected once.
  EXPECT_EQ(connected_symbol(*handle_, 2, 1500ms), "");
  EXPECT_EQ(red->count("connection-status"), 0u);
  EXPECT_EQ(alone->count("connection-status"), 0u);

  // Leaving the group ends the following.
  ASSERT_TRUE(call("set_link_group", R"({"group":"none"})").first);
  ASSERT_TRUE(call("connect", R"({"symbol":"TSLA","depth":15})").first);
  EXPECT_EQ(connected_symbol(*blue, 2, 1500ms), "");

  const auto refused = call("set_link_group", R"({"group":"purple"})");
  EXPECT_EQ(refused, std::make_pair(false, std::string("The link group must be one of none, red, green, blue, yellow")));
  EXPECT_FALSE(call("open_window", R"({"group":"BLUE"})").first);
}

TEST_F(Arrangement, ALayoutRoundTripsAndReplacesTheOpenWindows) {
  ASSERT_TRUE(call("connect", R"({"symbol":"AAPL","depth":20})").first);
  ASSERT_TRUE(call("set_zoom", R"({"zoom":1.5})").first);
  ASSERT_TRUE(call("set_view", R"({"chart":true,"chart_split":0.3})").first);
  handle_->set_geometry(WindowGeometry{40, 50, 900, 700});
  auto second = open_window(R"({"symbol":"MSFT","group":"green"})");
  ASSERT_EQ(connected_symbol(*second), "MSFT");
  settle(0);

  ASSERT_EQ(call("save_layout", R"({"name":"Morning"})"), std::make_pair(true, std::string("null")));
  ASSERT_TRUE(call("save_layout", R"({"name":"Close"})").first);
  EXPECT_EQ(call("list_layouts", "{}").second, R"({"layouts":["Close","Morning"]})");
  const auto saved = read_saved_windows(home_dir_.path() / ".config/quillmere/layouts/Morning.json");
  ASSERT_TRUE(std::holds_alternative<std::vector<SavedWindow>>(saved));
  const auto& windows = std::get<std::vector<SavedWindow>>(saved);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].symbol, "AAPL");
  EXPECT_EQ(windows[0].depth, 20u);
  EXPECT_EQ(windows[0].view, (WindowView{"none", 1.5, true, 0.3}));
  EXPECT_EQ(windows[0].geometry, (WindowGeometry{40, 50, 900, 700}));
  EXPECT_EQ(windows[1].symbol, "MSFT");
  EXPECT_EQ(windows[1].view.link_group, "green");

  // Opening it opens its windows first, then closes those open before, this one last.
  ASSERT_TRUE(call("open_layout", R"({"name":"Morning"})").first);
  const auto opened = handle_->opened_windows();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(connected_symbol(*opened[1].handle), "AAPL");
  EXPECT_EQ(connected_symbol(*opened[2].handle), "MSFT");
  EXPECT_EQ(opened[1].handle->zoom_calls(), std::vector<double>{1.5});
  EXPECT_EQ(opened[1].handle->geometry(), (WindowGeometry{40, 50, 900, 700}));
  EXPECT_EQ(handle_->close_calls(), 1);
  // Its close is a job of its own session: done once the window has run what was queued.
  settle(0);
  EXPECT_EQ(second->close_calls(), 1);

  ASSERT_TRUE(call("delete_layout", R"({"name":"Close"})").first);
  EXPECT_EQ(call("list_layouts", "{}").second, R"({"layouts":["Morning"]})");
  EXPECT_EQ(call("delete_layout", R"({"name":"Close"})"), std::make_pair(false, std::string("No layout named Close")));
  EXPECT_EQ(call("open_layout", R"({"name":"Close"})"), std::make_pair(false, std::string("No layout named Close")));
  for (const char* command : {"save_layout", "open_layout", "delete_layout"}) {
    EXPECT_EQ(call(command, R"({"name":"../../orvalis-gui"})"),
              std::make_pair(false, std::string("A layout name may hold only letters, digits, spaces, '-', '_' and '.'")))
        << command;
    EXPECT_EQ(call(command, R"({"name":""})"), std::make_pair(false, std::string("A layout needs a name"))) << command;
  }
  EXPECT_FALSE(fs::exists(home_dir_.path() / ".config/orvalis-gui.json.json"));
}

TEST_F(Arrangement, ADamagedLayoutChangesNoWindow) {
  orvalis::testing::write_file(home_dir_.path() / ".config/quillmere/layouts/Broken.json", "{\"orvalis_workspace\":1");
  const auto answer = call("open_layout", R"({"name":"Broken"})");
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(answer.second.rfind("The layout Broken cannot be opened: not valid JSON", 0), 0u) << answer.second;
  EXPECT_EQ(handle_->open_calls(), 0);
  EXPECT_EQ(handle_->close_calls(), 0);
}

TEST_F(Arrangement, ZoomAndViewAreCheckedAndKept) {
  EXPECT_EQ(call("set_zoom", R"({"zoom":2.5})"), std::make_pair(false, std::string("The zoom must be from 0.5 to 2")));
  EXPECT_EQ(call("set_view", R"({"chart":true,"chart_split":0.9})"),
            std::make_pair(false, std::string("The chart's share of the height must be from 0.15 to 0.85")));
  EXPECT_EQ(call("get_view", "{}").second,
            R"({"link_group":"none","zoom":1,"chart":null,"chart_split":0.4})");
  ASSERT_TRUE(call("set_zoom", R"({"zoom":0.5})").first);
  EXPECT_EQ(handle_->zoom_calls(), std::vector<double>{0.5});
  EXPECT_EQ(values().view.zoom, 0.5);
}

TEST_F(Arrangement, ASavedWindowOpensAsItWasAndConnectsToItsSymbol) {
  SavedWindow saved;
  saved.symbol = "AMD";
  saved.depth = 30;
  saved.stats_visible = false;
  saved.luld_enabled = true;
  saved.always_on_top = true;
  saved.geometry = WindowGeometry{std::nullopt, std::nullopt, 640, 480};
  saved.view = WindowView{"yellow", 0.8, false, 0.6};
  saved.tape_filter = orvalis::tape::TapeFilter{200, std::nullopt};
  run(handle_->open_window(attach_saved_window(workspace_, saved)));
  auto window = handle_->opened_windows().back().handle;
  EXPECT_EQ(connected_symbol(*window), "AMD");
  EXPECT_EQ(window->always_on_top_calls(), std::vector<bool>{true});
  EXPECT_EQ(window->zoom_calls(), std::vector<double>{0.8});
  EXPECT_EQ(window->geometry(), saved.geometry);
  const auto hooks = handle_->opened_windows().back().hooks;
  std::promise<std::string> state;
  hooks.invoke("get_state", "{}", [&state](bool, std::string body) { state.set_value(std::move(body)); });
  const std::string body = state.get_future().get();
  EXPECT_NE(body.find("\"depth\":30"), std::string::npos) << body;
  EXPECT_NE(body.find("\"stats_visible\":false,\"always_on_top\":true"), std::string::npos) << body;
  // Its tape's filter came back too, as set_tape_filter sets it.
  const auto filter = window->wait_for_event("tape-filter", 1, 10s);
  ASSERT_TRUE(filter);
  EXPECT_NE(filter->payload.find("\"min_size\":200"), std::string::npos) << filter->payload;
}

}  // namespace
}  // namespace orvalis_gui

namespace orvalis_gui {
namespace {

// --restore opens the saved workspace, --layout NAME the layout (a name refused or missing:
// nothing, with a warning), and a replay neither.
TEST(WindowsToRestore, ComeFromTheWorkspaceOrTheNamedLayout) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const fs::path config = home.path() / ".config/quillmere";
  SavedWindow a;
  a.symbol = "AAA";
  SavedWindow b;
  b.symbol = "BBB";
  ASSERT_EQ(save_windows(config / "workspace.json", {a}), std::nullopt);
  ASSERT_EQ(save_windows(config / "layouts/Open.json", {b, a}), std::nullopt);
  auto symbols = [](const std::vector<SavedWindow>& windows) {
    std::string out;
    for (const auto& w : windows) out += w.symbol + ";";
    return out;
  };
  auto args = [](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "orvalis-gui");
    auto parsed = orvalis::config::parse_args(static_cast<int>(argv.size()), argv.data());
    if (!parsed.ok()) throw std::runtime_error(parsed.error().message);
    return make_startup_values(parsed.args(), SavedSettings{});
  };
  EXPECT_EQ(symbols(windows_to_restore(args({}))), "");
  EXPECT_EQ(symbols(windows_to_restore(args({"--restore"}))), "AAA;");
  EXPECT_EQ(symbols(windows_to_restore(args({"--layout", "Open"}))), "BBB;AAA;");
  EXPECT_EQ(symbols(windows_to_restore(args({"--restore", "--layout", "Open"}))), "BBB;AAA;");
  EXPECT_EQ(symbols(windows_to_restore(args({"--layout", "../quillmere/workspace"}))), "");
  EXPECT_EQ(symbols(windows_to_restore(args({"--layout", "Missing"}))), "");
  EXPECT_EQ(symbols(windows_to_restore(args({"--restore", "--replay", "/nonexistent.jsonl"}))), "");
}

}  // namespace
}  // namespace orvalis_gui
