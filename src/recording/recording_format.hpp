// The session recording file: JSON Lines, written by the viewer (--record) and served again
// by the simulated relay (--replay).
//
//   {"recording":"orvalis","version":1,"started":"2024-05-02T13:30:00.123Z"}   a session starts
//   {"ms":12,"feed":"l2","event":"connected","symbol":"ABAT"}                  markers
//   {"ms":15,"feed":"l2","symbol":"ABAT","text":"{\"type\":\"trade\",...}"}   a text frame
//   {"ms":900,"feed":"l2","event":"disconnected","symbol":"ABAT"}
//
// "ms" counts milliseconds since its session's first line and never goes back within a
// session, nor jumps more than a week (kMaxJumpMs) from one line to the next. A file
// appended to by several runs holds several sessions, each under its own first line.
// Frames and "disconnected" markers name the symbol they belong to, so the lines of several
// symbols may interleave; files written before that leave it out, and such a line belongs
// to the symbol of its feed's latest "connected" marker.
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

namespace orvalis::util {
class RegularFile;
}

namespace orvalis::recording {

inline constexpr std::string_view kFormatName = "orvalis";
inline constexpr std::uint64_t kFormatVersion = 1;

enum class Feed { L2, Luld };

std::string_view feed_name(Feed feed);

// The first line of a session; `started` in UTC with milliseconds.
std::string header_line(std::chrono::system_clock::time_point started);

// One text frame of `symbol`, `text` exactly as received (JSON-escaped). Without a symbol:
// the untagged form, which belongs to the feed's latest "connected" symbol.
std::string frame_line(std::int64_t ms, Feed feed, std::string_view symbol, std::string_view text);
std::string frame_line(std::int64_t ms, Feed feed, std::string_view text);

// A connection marker: "connected" with the subscribed symbol, or "disconnected" (of
// `symbol`, or untagged).
std::string connected_line(std::int64_t ms, Feed feed, std::string_view symbol);
std::string disconnected_line(std::int64_t ms, Feed feed, std::string_view symbol);
std::string disconnected_line(std::int64_t ms, Feed feed);

// The longest step of "ms" from one line to the next within a session: a week. A line that
// jumps further is refused (a lenient reader skips it and goes on from the line before).
inline constexpr std::int64_t kMaxJumpMs = std::int64_t{7} * 24 * 3600 * 1000;

// The latest time a file's clock may reach (all its sessions together): about 285 000 years.
inline constexpr std::int64_t kMaxFileMs = std::int64_t{1} << 53;

// The longest line a reader takes: twice what the largest message the relay client takes
// (16 MiB) makes with every byte escaped. A longer line is refused as soon as it is that
// long, before the rest of it is read.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// A frame or marker read before its symbol was known: in a hand-made file, a frame before
// any "connected" of its feed.
inline constexpr std::uint32_t kNoSymbol = UINT32_MAX;

// What a replay needs of a recording: the frames of each feed, in order, each with its time
// on one clock across the file's sessions (a later session goes on where the one before
// ended) and the symbol it belongs to (an index into `symbols`).
struct RecordedFrame {
  std::int64_t at_ms = 0;
  std::string text;
  std::uint32_t symbol = kNoSymbol;
};

// Where a session of the file starts: its first line's `started` text, and its place on the
// file's clock.
struct SessionStart {
  std::string started;
  std::int64_t at_ms = 0;

  friend bool operator==(const SessionStart&, const SessionStart&) = default;
};

struct Recording {
  std::vector<RecordedFrame> l2;
  std::vector<RecordedFrame> luld;
  std::optional<std::string> symbol;  // of the first "connected" marker
  std::vector<std::string> symbols;   // every symbol of the file, in the order first named
  std::vector<SessionStart> sessions;
  bool tagged = false;  // some frame names its symbol: a file of several windows can be served per symbol

  // The frames of one feed that belong to `symbol`, in order.
  std::vector<const RecordedFrame*> frames_of(Feed feed, std::string_view symbol) const;
};

// A line that is not what the format allows: its number (from 1) and what is wrong.
class RecordingError : public std::runtime_error {
 public:
  RecordingError(std::size_t line, const std::string& what);
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// What one line holds, read on its own. The strings keep their capacity from line to line.
struct LineParts {
  enum class Kind { Blank, Header, Connected, Disconnected, Frame };
  Kind kind = Kind::Blank;
  std::int64_t ms = 0;
  Feed feed = Feed::L2;
  bool has_symbol = false;
  std::string symbol;
  std::string text;  // the frame's text, or the header's `started`
};

// Reads one line (without its newline) into `out`, or throws std::invalid_argument saying
// what is wrong. Where a session's first line is due (`header_due`), any other line names
// the file as foreign. Lines in the writer's own form are read without a JSON tree; any
// other form goes through the JSON parser, with the same result. `general_only` forces the
// parser (to compare both).
void read_line(std::string_view line, LineParts& out, bool header_due, bool general_only = false);

// Reads a recording line after line, keeping the sessions' clock and the symbols. A line
// that throws leaves the reader as it was, so a lenient caller can skip it and go on.
class RecordingReader {
 public:
  struct Entry {
    LineParts::Kind kind = LineParts::Kind::Blank;
    Feed feed = Feed::L2;
    std::int64_t at_ms = 0;  // on the file's clock
    std::uint32_t symbol = kNoSymbol;
    std::string_view text;  // a frame's text; valid until the next read
  };

  // Throws RecordingError naming the line (counted from 1 over every line read).
  Entry read(std::string_view line);
  // The same in two halves, for a caller that read the line already (read_line, with the
  // header due when !in_session()): the line as read, or the reason it was refused.
  Entry accept(const LineParts& parts);
  [[noreturn]] void refuse(const std::string& what);

  std::size_t lines() const { return lines_; }
  bool in_session() const { return in_session_; }
  std::int64_t end_ms() const { return session_base_ + last_ms_; }  // the latest time read
  const std::vector<std::string>& symbols() const { return symbols_; }
  const std::vector<SessionStart>& sessions() const { return sessions_; }
  bool tagged() const { return tagged_; }
  std::optional<std::uint32_t> find_symbol(std::string_view symbol) const;

 private:
  std::uint32_t symbol_index(std::string_view symbol);

  LineParts parts_;
  std::size_t lines_ = 0;
  bool in_session_ = false;
  std::int64_t session_base_ = 0;  // where the current session starts on the file's clock
  std::int64_t last_ms_ = 0;       // the latest time of the current session
  std::uint32_t connected_[2] = {kNoSymbol, kNoSymbol};  // each feed's latest "connected"
  std::vector<std::string> symbols_;
  std::vector<SessionStart> sessions_;
  bool tagged_ = false;
};

// Reads a whole recording; throws RecordingError at the first bad line (also one longer
// than kMaxLineBytes). Blank lines are skipped; the first other line must be a session's
// first line.
Recording read_recording(std::istream& in);
// The same from a file opened with util::RegularFile (std::system_error when a read fails).
Recording read_recording(const util::RegularFile& file);

}  // namespace orvalis::recording
