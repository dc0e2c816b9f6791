// The stale-data warning against the simulated relay: "feed-health" once the relay has sent
// nothing for --stale-after seconds, every second while the silence lasts, and its end at
// the first frame (a message or a bare ping frame) or at a disconnect. A relay that is gone
// is silence too. With 0 seconds there is no warning at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host_test_support.hpp"
#include "scripted_relay.hpp"
#include "sessions/connection.hpp"
#include "windows/command_table.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::json;
using orvalis::testing::RecordedEvent;
using orvalis::testing::ScriptedRelay;
using namespace std::chrono_literals;

const std::string kTrade = R"({"send":{"type":"trade","time":"09:30:00.000","price":4.26,"size":300}})";

class FeedHealthTest : public orvalis::testing::HostFixture {
 protected:
  void use_relay(const std::string& url, std::uint32_t stale_after) {
    StartupValues values;
    values.settings = AppSettings{url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
    values.preferences.stale_after = stale_after;
    reset_state(values);
    workspace_->feed_timing.reconnect_pause = 200ms;
  }

  void connect(const std::string& symbol) {
    ASSERT_EQ(on_session([&](SessionState& s) { return connect_inner(s, symbol); }), std::nullopt);
  }

  std::vector<boost::json::value> health_events() {
    std::vector<boost::json::value> out;
    for (const auto& e : handle_->events_named("feed-health")) out.push_back(json(e.payload));
    return out;
  }

  bool wait_for_health(const std::function<bool(const std::vector<boost::json::value>&)>& done) {
    return handle_->wait_until([&](const std::vector<RecordedEvent>& events) {
      std::vector<boost::json::value> health;
      for (const auto& e : events) {
        if (e.name == "feed-health") health.push_back(json(e.payload));
      }
      return done(health);
    }, 60s);
  }

  // The warnings seen count the silence up, a second apart, from the limit on.
  static void expect_counting_up(const std::vector<boost::json::value>& warnings, std::int64_t limit_ms) {
    std::int64_t before = 0;
    for (const auto& w : warnings) {
      ASSERT_TRUE(w.at("stale").as_bool()) << w;
      const auto silent = w.at("silent_ms").as_int64();
      if (before == 0) {
        EXPECT_GE(silent, limit_ms);
      } else {
        EXPECT_GE(silent - before, 900) << w;
      }
      before = silent;
    }
  }
};

TEST_F(FeedHealthTest, WarnsAfterTheSilenceEverySecondAndEndsAtTheFirstFrameOfAnyKind) {
  // A text message ends the silence, and so does a ping frame, which never reaches the feed
  // as a message.
  for (const std::string& ending : {kTrade, std::string(R"({"ping":"alive"})")}) {
    SCOPED_TRACE(ending);
    ScriptedRelay relay(kTrade + "\n" + R"({"delay_ms":3300,)" + ending.substr(1) + "\n" + R"({"hold":true})" "\n");
    use_relay(relay.url(), 1);
    handle_->clear_events();
    connect("ABAT");

    ASSERT_TRUE(wait_for_health([](const auto& h) { return !h.empty() && !h.back().at("stale").as_bool(); }))
        << relay.sim().output();
    auto health = health_events();
    ASSERT_GE(health.size(), 3u);  // at least two warnings, then the end
    EXPECT_EQ(health.back(), json(R"({"stale":false,"silent_ms":0})"));
    health.pop_back();
    expect_counting_up(health, 1000);
    on_session([](SessionState& s) { return disconnect_inner(s); });
  }
}

TEST_F(FeedHealthTest, AGoneRelayKeepsTheWarningOnUntilTheDisconnectEndsIt) {
  ScriptedRelay relay(kTrade + "\n" + R"({"hold":true})" "\n");
  use_relay(relay.url(), 1);
  connect("GONE");
  ASSERT_TRUE(handle_->wait_for_event("trade-update"));
  relay.sim().stop();  // the relay client now tries again and again, and hears nothing

  ASSERT_TRUE(wait_for_health([](const auto& h) { return h.size() >= 3; }));
  expect_counting_up(health_events(), 1000);

  ASSERT_EQ(on_session([](SessionState& s) { return disconnect(s); }), std::nullopt);
  const auto events = handle_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "feed-health");
  EXPECT_EQ(json(events[events.size() - 2].payload), json(R"({"stale":false,"silent_ms":0})"));
  EXPECT_EQ(events.back().name, "connection-status");
  // Stopped with the connection: no warning after it.
  const auto count = handle_->count("feed-health");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(handle_->count("feed-health"), count);
}

TEST_F(FeedHealthTest, ZeroSecondsTurnsTheWarningOff) {
  // Two seconds of silence between two trades: past any limit of one second, and no warning.
  ScriptedRelay relay(kTrade + "\n" + R"({"delay_ms":2200,)" + kTrade.substr(1) + "\n" + R"({"hold":true})" "\n");
  use_relay(relay.url(), 0);
  connect("QUIET");
  ASSERT_TRUE(handle_->wait_until([](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "trade-update"; }) >= 2;
  }, 60s)) << relay.sim().output();
  EXPECT_EQ(handle_->count("feed-health"), 0u);
  ASSERT_EQ(on_session([](SessionState& s) { return disconnect(s); }), std::nullopt);
  EXPECT_EQ(handle_->count("feed-health"), 0u);
}

}  // namespace
}  // namespace orvalis_gui
