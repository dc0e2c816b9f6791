// A session recording as the viewer makes it (--record) of the simulated relay's markets,
// written without a network: for the replay's tests and its benchmark. The same seed gives
// the same file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace relay_sim {

struct GeneratedRecording {
  std::vector<std::string> symbols{"ABAT"};  // one window each, their lines interleaved
  std::uint64_t seed = 1;
  double rate = 500.0;                       // l2 messages a second, for each symbol
  std::int64_t seconds = 60;                 // from the first connect to the disconnects
  std::int64_t luld_interval_ms = 1000;
  std::optional<std::int64_t> reconnect_at_s;  // every feed drops then and connects again 500 ms later
  std::chrono::system_clock::time_point started{std::chrono::milliseconds(1709631000000)};
};

// Writes one session: its first line, each symbol's connects, the frames of every feed in
// time order, and the disconnects at the end.
void write_generated_session(std::ostream& out, const GeneratedRecording& session);

}  // namespace relay_sim
