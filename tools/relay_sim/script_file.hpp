// Reading a scenario script (format: see script_player.cpp) into checked steps. Every
// mistake is found when the simulator starts, with the file and line named, so a test
// never runs against half a scenario.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace relay_sim {

// The longest wait a line may ask for ("delay_ms", "timeout_ms"), about 24.8 days: far
// beyond any scenario, and a wait the player can always add to the clock's time now.
inline constexpr std::chrono::milliseconds kLongestWait{2147483647};

struct ScriptStep {
  enum class Action {
    Wait,             // only the delay
    SendText,         // a text frame, `payload` as is
    SendBinary,       // a binary frame
    Ping,             // a WebSocket ping frame carrying `payload`
    Close,            // a close frame with `close_code` (0: none) and `payload` as reason
    Drop,             // end the TCP connection without a close frame
    Hold,             // stop here and keep the connection open
    ExpectPong,       // wait for the client's {"action":"pong"} message
    ExpectPongFrame,  // wait for a WebSocket pong frame from the client
  };

  std::size_t line = 0;
  Action action = Action::Wait;
  std::chrono::milliseconds delay{0};
  std::vector<std::uint64_t> subscriptions;  // the Nth subscriptions it plays for; empty: all
  std::string payload;
  std::uint64_t repeat = 1;
  std::uint16_t close_code = 1000;
  bool reset = false;                                // Drop: RST instead of FIN
  std::optional<std::chrono::milliseconds> timeout;  // Expect*: give up after this

  bool plays_for(std::uint64_t subscription) const;
};

struct Script {
  std::string path;
  std::vector<ScriptStep> steps;
};

// Throws std::runtime_error "PATH:LINE: what is wrong" on the first bad line.
Script load_script(const std::string& path);

// The script's lines read from `in`; `path` names it in the script and in errors, thrown as
// load_script's are.
Script read_script(std::istream& in, const std::string& path);

// Parses one script line; throws std::runtime_error on a bad line.
ScriptStep parse_script_line(std::string_view text, std::size_t line);

// Compact JSON text of `value` in which a number keeps its kind: a fractional number read
// as 100.0 is written back as 100.0, never as the integer 100.
std::string to_json_text(const boost::json::value& value);

}  // namespace relay_sim
