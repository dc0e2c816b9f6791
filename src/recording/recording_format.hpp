// The session recording file: JSON Lines, written by the viewer (--record) and served again
// by the simulated relay (--replay).
//
//   {"recording":"orvalis","version":1,"started":"2024-05-02T13:30:00.123Z"}   a session starts
//   {"ms":12,"feed":"l2","event":"connected","symbol":"ABAT"}                  markers
//   {"ms":15,"feed":"l2","text":"{\"type\":\"trade\",...}"}                    a text frame
//   {"ms":900,"feed":"l2","event":"disconnected"}
//
// "ms" counts milliseconds since its session's first line and never goes back within a
// session. A file appended to by several runs holds several sessions, each under its own
// first line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::recording {

inline constexpr std::string_view kFormatName = "orvalis";
inline constexpr std::uint64_t kFormatVersion = 1;

enum class Feed { L2, Luld };

std::string_view feed_name(Feed feed);

// The first line of a session; `started` in UTC with milliseconds.
std::string header_line(std::chrono::system_clock::time_point started);

// One text frame, `text` exactly as received (JSON-escaped).
std::string frame_line(std::int64_t ms, Feed feed, std::string_view text);

// A connection marker: "connected" with the subscribed symbol, or "disconnected".
std::string connected_line(std::int64_t ms, Feed feed, std::string_view symbol);
std::string disconnected_line(std::int64_t ms, Feed feed);

// What a replay needs of a recording: the frames of each feed, in order, each with its time
// on one clock across the file's sessions (a later session goes on where the one before
// ended), and the symbol of the first "connected" marker.
struct RecordedFrame {
  std::int64_t at_ms = 0;
  std::string text;
};

struct Recording {
  std::vector<RecordedFrame> l2;
  std::vector<RecordedFrame> luld;
  std::optional<std::string> symbol;
};

// A line that is not what the format allows: its number (from 1) and what is wrong.
class RecordingError : public std::runtime_error {
 public:
  RecordingError(std::size_t line, const std::string& what);
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Reads a whole recording; throws RecordingError at the first bad line. Blank lines are
// skipped; the first other line must be a session's first line.
Recording read_recording(std::istream& in);

}  // namespace orvalis::recording
