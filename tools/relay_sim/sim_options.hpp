// Command-line options of the simulated relay server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace relay_sim {

struct SimOptions {
  std::uint16_t port = 30083;  // 0: any free port
  std::uint64_t seed = 1;
  double rate = 50.0;  // generated l2 messages per second
  std::uint64_t luld_interval_ms = 1000;
  std::optional<std::string> api_key;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::uint64_t flood = 0;  // 0: no flood
  bool flood_progress = false;  // a line after each write of a flood
  std::optional<std::string> script;
  std::optional<std::string> luld_script;
  std::optional<std::string> replay;  // a session recording served on both endpoints
  double speed = 1.0;                 // of the replay: recorded spacing divided by it; 0: no waiting
  bool quiet = false;
};

// The options, or the exit code when the program should stop now (help or version shown: 0; a bad
// command line: the parser's code, after its message on standard error).
std::variant<SimOptions, int> parse_options(int argc, char** argv);

}  // namespace relay_sim
