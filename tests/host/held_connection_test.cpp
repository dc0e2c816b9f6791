// A window's connection against a relay that ends each connection (a Close frame, or a
// frame the client must refuse) and then keeps it open: both feeds end the connection
// themselves, log their disconnect and reconnect, and the window's commands keep answering.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "host_test_support.hpp"
#include "hostile_relay.hpp"
#include "log_capture.hpp"
#include "sessions/commands.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::HostileRelay;
using orvalis::testing::Hostility;
using orvalis::testing::LogCapture;
using namespace std::chrono_literals;
using Level = spdlog::level::level_enum;

class HeldConnection : public orvalis::testing::HostFixture, public ::testing::WithParamInterface<Hostility> {
 protected:
  // Calls `name` and waits for its reply (an answer, success or not); the time it took.
  std::chrono::steady_clock::duration timed_call(std::string_view name, std::string_view args) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = call_async(name, args);
    EXPECT_EQ(reply.wait_for(30s), std::future_status::ready) << name << " gave no answer";
    return std::chrono::steady_clock::now() - started;
  }
};

TEST_P(HeldConnection, BothFeedsReconnectAndTheWindowKeepsAnswering) {
  LogCapture log;
  HostileRelay relay(GetParam());
  StartupValues values;
  values.settings = AppSettings{relay.url("/api/ws/l2"), std::nullopt, relay.url("/api/ws/luld")};
  values.luld_enabled = true;
  reset_state(values);
  workspace_->feed_timing.reconnect_pause = 200ms;

  ASSERT_TRUE(call("connect", R"({"symbol":"HELD","depth":10})").first);
  ASSERT_TRUE(log.wait_for_count(Level::info, "L2 WS disconnected, reconnecting in 5s...", 1)) << log.dump();
  ASSERT_TRUE(log.wait_for_count(Level::info, "LULD WS disconnected, reconnecting in 5s...", 1)) << log.dump();
  // Each feed subscribed again on a new connection, which was held in its turn.
  ASSERT_TRUE(log.wait_for_count(Level::info, "L2 WS connected, subscribed to HELD", 2)) << log.dump();
  ASSERT_TRUE(log.wait_for_count(Level::info, "LULD WS connected, subscribed to HELD", 2)) << log.dump();

  // A disconnect while a connection is held answers within seconds, and so does what follows.
  const int held = relay.hostile();
  ASSERT_TRUE(relay.wait_for_hostile(held + 1));
  EXPECT_LT(timed_call("disconnect", "{}"), 5s);
  for (const char* name : {"get_state", "list_alerts"}) EXPECT_LT(timed_call(name, "{}"), 5s) << name;
  EXPECT_LT(timed_call("set_depth", R"({"depth":20})"), 5s);
  EXPECT_LT(timed_call("connect", R"({"symbol":"HELD","depth":10})"), 5s);
  EXPECT_LT(timed_call("disconnect", "{}"), 5s);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find("left to end by itself"), std::string::npos) << log.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Relays, HeldConnection,
                         ::testing::Values(Hostility::CloseThenHold, Hostility::InvalidUtf8ThenHold,
                                           Hostility::OversizedThenHold),
                         [](const auto& info) { return std::string(orvalis::testing::hostility_name(info.param)); });

}  // namespace
}  // namespace orvalis_gui
