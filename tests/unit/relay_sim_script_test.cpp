// The simulated relay's script reader: the waits a line asks for. Every wait read is one the
// player can add to the clock's time now; a larger one (the biggest JSON integers would even
// turn negative as a duration and be skipped) refuses the script with its line named.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>

#include "script_file.hpp"

namespace {

using std::chrono::milliseconds;

struct WaitCase {
  const char* line;
  milliseconds delay;
  milliseconds timeout;
};

TEST(RelaySimScriptWaits, UpToTheLongestWaitAreRead) {
  const WaitCase cases[] = {
      {R"({"delay_ms": 0, "expect_pong": true, "timeout_ms": 0})", milliseconds(0), milliseconds(0)},
      {R"({"delay_ms": 250, "expect_pong_frame": true, "timeout_ms": 1500})", milliseconds(250), milliseconds(1500)},
      {R"({"delay_ms": 2147483647, "expect_pong": true, "timeout_ms": 2147483647})", relay_sim::kLongestWait,
       relay_sim::kLongestWait},
  };
  for (const auto& c : cases) {
    const auto step = relay_sim::parse_script_line(c.line, 1);
    EXPECT_EQ(step.delay, c.delay) << c.line;
    ASSERT_TRUE(step.timeout.has_value()) << c.line;
    EXPECT_EQ(*step.timeout, c.timeout) << c.line;
  }
}

TEST(RelaySimScriptWaits, LongerOrNegativeWaitsRefuseTheScriptAtTheirLine) {
  struct Refused {
    const char* line;
    const char* error;
  };
  const Refused cases[] = {
      {R"({"delay_ms": 2147483648})", R"("delay_ms" must be at most 2147483647 (ms))"},
      {R"({"delay_ms": 9223372036854775807})", R"("delay_ms" must be at most 2147483647 (ms))"},
      {R"({"delay_ms": 18446744073709551615})", R"("delay_ms" must be at most 2147483647 (ms))"},
      {R"({"expect_pong": true, "timeout_ms": 18446744073709551615})",
       R"("timeout_ms" must be at most 2147483647 (ms))"},
      {R"({"delay_ms": -1})", R"("delay_ms" must be a non-negative integer)"},
  };
  for (const auto& c : cases) {
    std::istringstream script(std::string(R"({"send": "first"})") + "\n" + c.line + "\n");
    try {
      relay_sim::read_script(script, "waits.jsonl");
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("waits.jsonl:2: ") + c.error);
    }
  }
}

}  // namespace
