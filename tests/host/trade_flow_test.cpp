// A window's trade path end to end against the simulated relay: each trade classified by
// the side that took it against the book, the session's volume profile, the trader's
// alerts firing once, in every window, on the desktop and into the alerts file, and a
// replay of the session giving the page the same.
#include <gtest/gtest.h>

#include <mutex>

#include "alert_notifier.hpp"
#include "alerts_file.hpp"
#include "session_recording.hpp"
#include "host_test_support.hpp"
#include "scripted_relay.hpp"
#include "startup.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::json;
using orvalis::testing::RecordedEvent;
using orvalis::testing::ScriptedRelay;
using orvalis::testing::TempDir;
using namespace std::chrono_literals;

class RecordingNotifier final : public AlertNotifier {
 public:
  void notify(std::string tag, std::string summary, std::string body) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(tag), std::move(summary), std::move(body)});
  }
  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// A book 10.00 / 10.02, then, once it has arrived, prints at the ask, at the bid and between.
const std::string kBookAndTrades =
    R"({"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":10.00,"size":500,"exchange":"NSDQ"}})" "\n"
    R"({"send":{"type":"depth","position":0,"operation":0,"side":"ask","price":10.02,"size":400,"exchange":"ARCA"}})" "\n"
    R"({"delay_ms":400,"send":{"type":"trade","time":"09:30:00.100","price":10.02,"size":300,"exchange":"ARCA"}})" "\n"
    R"({"send":{"type":"trade","time":"09:30:00.200","price":10.00,"size":200,"exchange":"NSDQ"}})" "\n"
    R"({"send":{"type":"trade","time":"09:30:00.300","price":10.01,"size":100,"exchange":"IEX"}})" "\n";
const std::string kBookThenTrades = kBookAndTrades + R"({"hold":true})" "\n";

class TradeFlowTest : public orvalis::testing::HostFixture {
 protected:
  void start(const std::string& relay_url, std::string tape_colors) {
    StartupValues values;
    values.settings = AppSettings{relay_url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
    values.preferences.tape_colors = std::move(tape_colors);
    close_session();
    workspace_ = make_workspace(values, alerts_in(home_.path() / "alerts.json"));
    session_ = Session::start(handle_, workspace_, initial_values(values));
  }

  // The trader's alerts kept in `file`, told to the test's notifier.
  WorkspaceSetup alerts_in(std::filesystem::path file) const {
    return {.runtime = handle_->executor(), .alerts = WorkspaceSetup::Alerts{std::move(file), notifier_}};
  }

  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : handle_->events_named(name)) out.push_back(e.payload);
    return out;
  }

  // The tape's events in the order sent, each as its name and payload.
  std::vector<std::string> tape() const {
    std::vector<std::string> out;
    for (const auto& e : handle_->events()) {
      if (e.name == "trade-update" || e.name == "trade-side") out.push_back(e.name + " " + e.payload);
    }
    return out;
  }

  bool wait_for_payload(std::string_view name, const std::string& payload) {
    return handle_->wait_until([&](const std::vector<RecordedEvent>& all) {
      for (const auto& e : all) {
        if (e.name == name && e.payload == payload) return true;
      }
      return false;
    });
  }

  TempDir home_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
};

TEST_F(TradeFlowTest, EachTradeIsClassifiedAgainstTheBookIntoTheSessionsProfile) {
  ScriptedRelay relay(kBookThenTrades);
  start(relay.url(), "side");
  ASSERT_TRUE(call("connect", R"({"symbol":"FLOW","depth":10})").first);

  ASSERT_TRUE(handle_->wait_for_event("trade-side", 3)) << relay.sim().output();
  EXPECT_EQ(payloads("trade-side"),
            (std::vector<std::string>{R"({"side":"buy"})", R"({"side":"sell"})", R"({"side":"neutral"})"}));
  // Each side right after its trade.
  const auto events = handle_->events();
  std::vector<std::string> tape;
  for (const auto& e : events) {
    if (e.name == "trade-update" || e.name == "trade-side") tape.push_back(e.name);
  }
  EXPECT_EQ(tape, (std::vector<std::string>{"trade-update", "trade-side", "trade-update", "trade-side",
                                            "trade-update", "trade-side"}));

  ASSERT_TRUE(handle_->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == "volume-profile" && json(e.payload).at("buy_volume").as_int64() == 300 &&
          json(e.payload).at("sell_volume").as_int64() == 200 &&
          json(e.payload).at("levels").as_array().size() == 3) {
        return true;
      }
    }
    return false;
  }));
  const auto profile = json(payloads("volume-profile").back());
  EXPECT_EQ(profile.at("levels"), json(R"([{"price":10,"buy":0,"sell":200,"neutral":0},)"
                                       R"({"price":10.01,"buy":0,"sell":0,"neutral":100},)"
                                       R"({"price":10.02,"buy":300,"sell":0,"neutral":0}])"));
  EXPECT_EQ(profile.at("delta").as_int64(), 100);
  EXPECT_EQ(profile.at("poc").to_number<double>(), 10.02);

  // A new connect starts a new profile: the relay plays the same prints again, and the
  // totals come back to the same figures rather than doubling.
  const auto profiles = handle_->count("volume-profile");
  ASSERT_TRUE(call("connect", R"({"symbol":"NEXT","depth":10})").first);
  ASSERT_TRUE(handle_->wait_until([profiles](const std::vector<RecordedEvent>& all) {
    std::size_t seen = 0;
    for (const auto& e : all) {
      if (e.name != "volume-profile" || ++seen <= profiles) continue;
      if (json(e.payload).at("sell_volume").as_int64() == 200) return true;
    }
    return false;
  }));
  for (std::size_t i = profiles; i < handle_->count("volume-profile"); ++i) {
    EXPECT_LE(json(payloads("volume-profile")[i]).at("buy_volume").as_int64(), 300) << i;
  }
}

TEST_F(TradeFlowTest, WithTickColoursNoSideIsSent) {
  ScriptedRelay relay(kBookThenTrades);
  start(relay.url(), "tick");
  ASSERT_TRUE(call("connect", R"({"symbol":"FLOW","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3));
  ASSERT_TRUE(handle_->wait_for_event("volume-profile"));
  EXPECT_EQ(handle_->count("trade-side"), 0u);
}

TEST_F(TradeFlowTest, AnAlertFiresOnceInEveryWindowOnTheDesktopAndIntoTheFile) {
  orvalis::testing::ScopedEnv home("HOME", home_.path().string());
  ScriptedRelay relay(kBookThenTrades);
  start(relay.url(), "tick");
  // A second window of the workspace, not connected: it hears of the alert too.
  auto other = std::make_shared<orvalis::testing::RecordingHandle>();
  auto other_session = Session::start(other, workspace_, SessionValues{});

  const auto added = call("add_alert", R"({"symbol":" flow ","kind":"price_above","value":10.01})");
  ASSERT_TRUE(added.first) << added.second;
  const auto alert = json(added.second);
  EXPECT_EQ(alert.at("symbol").as_string(), "FLOW");
  EXPECT_TRUE(alert.at("armed").as_bool());
  const std::string id(alert.at("id").as_string());
  ASSERT_TRUE(other->wait_for_event("alerts-changed"));

  ASSERT_TRUE(call("connect", R"({"symbol":"FLOW","depth":10})").first);
  const auto fired = handle_->wait_for_event("alert-fired");
  ASSERT_TRUE(fired);
  const auto payload = json(fired->payload);
  EXPECT_EQ(payload.at("id").as_string(), id);
  EXPECT_EQ(payload.at("price").to_number<double>(), 10.02);
  EXPECT_EQ(payload.at("time").as_string(), "09:30:00.100");
  EXPECT_EQ(payload.at("message").as_string(), "FLOW 10.02 \xE2\x89\xA5 10.01 (ARCA 300)");
  ASSERT_TRUE(other->wait_for_event("alert-fired"));
  EXPECT_EQ(other->events_named("alert-fired")[0].payload, fired->payload);

  // Disarmed: the later prints fire nothing; the list shows it, and so does the file.
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3));
  ASSERT_TRUE(handle_->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == "alerts-changed" && !json(e.payload).at("alerts").at(0).at("armed").as_bool()) return true;
    }
    return false;
  }));
  EXPECT_EQ(handle_->count("alert-fired"), 1u);
  EXPECT_EQ(notifier_->calls(),
            (std::vector<std::vector<std::string>>{{id, "FLOW \xE2\x89\xA5 10.01", "FLOW 10.02 \xE2\x89\xA5 10.01 (ARCA 300)"}}));
  workspace_->alerts()->flush();
  const auto saved = AlertsFile(home_.path() / "alerts.json").load();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].armed);

  run(other_session->close());
  other->stop_runtime();
}

// The live window and a window replaying its recording take their trades through one path:
// the page hears the same tape, sides, profile and fired alerts from both.
TEST_F(TradeFlowTest, AReplayOfTheSessionShowsWhatTheLiveWindowShowed) {
  orvalis::testing::ScopedEnv home("HOME", home_.path().string());
  // After the prints the book changes once more, so the replay plays on past them.
  ScriptedRelay relay(kBookAndTrades +
                      R"({"delay_ms":300,"send":{"type":"depth","position":0,"operation":1,"side":"bid","price":10.00,"size":600,"exchange":"NSDQ"}})" "\n"
                      R"({"hold":true})" "\n");
  const auto recording = home_.path() / "session.jsonl";
  const auto alerts = home_.path() / "alerts.json";
  const auto alerts_before = home_.path() / "alerts-before.json";
  StartupValues values;
  values.settings = AppSettings{relay.url(), std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
  values.preferences.tape_colors = "side";
  values.record = recording.string();
  close_session();
  workspace_ = make_workspace(values, alerts_in(alerts));
  session_ = setup_app(handle_, workspace_, values);
  ASSERT_TRUE(call("add_alert", R"({"symbol":"FLOW","kind":"price_above","value":10.01})").first);
  workspace_->alerts()->flush();
  std::filesystem::copy_file(alerts, alerts_before);  // armed, for the replay

  ASSERT_TRUE(call("connect", R"({"symbol":"FLOW","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("alert-fired")) << relay.sim().output();
  ASSERT_TRUE(handle_->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == "depth-update" && json(e.payload).at("bids").at(0).at("total_size").as_int64() == 600) return true;
    }
    return false;
  }));
  ASSERT_TRUE(call("disconnect", "{}").first);
  finish_recording(*workspace_);
  const auto live_tape = tape();
  ASSERT_EQ(live_tape.size(), 6u);
  const auto live_fired = payloads("alert-fired");
  const auto live_profile = payloads("volume-profile").back();
  EXPECT_EQ(json(live_profile).at("delta").as_int64(), 100);

  close_session();
  handle_->clear_events();
  values.record.reset();
  values.replay = recording.string();
  workspace_ = make_workspace(values, alerts_in(alerts_before));
  session_ = setup_app(handle_, workspace_, values);
  ASSERT_TRUE(handle_->wait_for_event("replay-status"));
  ASSERT_TRUE(call("replay_control", R"({"action":"play"})").first);
  ASSERT_TRUE(wait_for_payload("volume-profile", live_profile)) << live_profile;
  ASSERT_TRUE(handle_->wait_for_event("trade-side", 3));
  EXPECT_EQ(tape(), live_tape);
  EXPECT_EQ(payloads("alert-fired"), live_fired);
  EXPECT_EQ(notifier_->calls().size(), 1u) << "a replay fires in the window only";
}

}  // namespace
}  // namespace orvalis_gui
