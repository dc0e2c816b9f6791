// The simulated relay's scenario scripts: a script is read or refused with the
// std::runtime_error that names its line, never anything else; a step read holds what the
// player relies on (waits it can add to the clock, a ping payload and a close reason that
// fit their frames, subscription numbers from 1).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz_check.hpp"
#include "script_file.hpp"

namespace {

using orvalis::fuzz::check;
using Clock = std::chrono::steady_clock;

// A wait the player can add to the clock's time now without overflow.
bool playable_wait(std::chrono::milliseconds wait) {
  const auto room = Clock::duration::max() - Clock::now().time_since_epoch();
  return wait.count() >= 0 && wait <= std::chrono::duration_cast<std::chrono::milliseconds>(room);
}

void check_step(const relay_sim::ScriptStep& step) {
  using Action = relay_sim::ScriptStep::Action;
  check(playable_wait(step.delay), "a delay is a wait the player can make");
  if (step.timeout) check(playable_wait(*step.timeout), "a timeout is a wait the player can make");
  check(step.repeat >= 1, "a step plays at least once");
  for (const auto subscription : step.subscriptions) check(subscription >= 1, "subscriptions count from 1");
  if (step.action == Action::Ping) check(step.payload.size() <= 125, "a ping payload fits a control frame");
  if (step.action == Action::Close) {
    check(step.close_code == 0 || (step.close_code >= 1000 && step.close_code <= 4999), "a close code is sendable");
    check(step.payload.size() <= 123, "a close reason fits a control frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(orvalis::fuzz::as_text(data, size)));
  try {
    const auto script = relay_sim::read_script(in, "fuzz.jsonl");
    for (const auto& step : script.steps) check_step(step);
  } catch (const std::runtime_error&) {
    // a refused script: the simulator reports it and does not start
  }
  return 0;
}
