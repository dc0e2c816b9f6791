/*
 * Builds the lines of a recording and reads them back into one timeline of frames. Reading runs in
 * layers: read_lines cuts the input into lines, read_line turns one into a LineParts, trying the
 * strict scan of read_writer_form before the JSON parser, and RecordingReader::accept checks it
 * against the state kept from earlier lines (clock, symbols, latest "connected"). Builders and
 * scanner share one key order and spacing; if they drift apart, lines still parse, but through the
 * slower path. A header has to come before any entry, because entry times count from it.
 */
#include "recording/recording_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "domain/symbol.hpp"
#include "util/json_writer.hpp"
#include "util/regular_file.hpp"

namespace orvalis::recording {
namespace {

namespace bj = boost::json;
using Kind = LineParts::Kind;

constexpr const char* kForeign = "not an Orvalis recording: a session starts with {\"recording\":\"orvalis\",...}";

// Leaves the object open: the caller adds its own keys and calls end_object(). "ms" then "feed" is
// the order read_writer_form scans for.
void begin_line(json::Writer& w, std::int64_t ms, Feed feed) {
  w.begin_object().key("ms").value(ms).key("feed").value(feed_name(feed));
}

// Splits the time into whole seconds for gmtime_r and a millisecond rest: 1714656600123 gives
// 1714656600 and 123, written 2024-05-02T13:30:00.123Z. tm counts years from 1900 and months from
// 0, hence the two additions.
std::string utc_text(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

// Carries no line number, as one line is read on its own; RecordingReader::read catches the
// exception and adds the number through refuse().
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// True for an empty line too; '\r' counts as blank so that an empty line ending in CRLF is skipped
// like any other.
bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// ---- The writer's own form, read in one pass -----------------------------------------------

// A cursor over the line that answers false at the first byte it does not expect; the
// general reader then takes the line over.
class Scanner {
 public:
  explicit Scanner(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  // Moves the cursor only on a full match, so after a false the caller can try another literal at
  // the same place. The length is compared first to keep the view inside the line.
  bool literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  bool done() const { return at_ == end_; }

  // A whole number without sign or leading zero that fits 18 digits.
  bool number(std::int64_t& out) {
    const char* start = at_;
    std::int64_t value = 0;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9' && at_ - start < 18) value = value * 10 + (*at_++ - '0');
    // Stopping at 18 digits keeps the value below 10^18, which an int64 holds without overflow. A
    // 19th digit, an empty number or a form like "012" answers false and is left to the parser; a
    // single "0" passes.
    const auto digits = at_ - start;
    if (digits == 0 || (digits > 1 && *start == '0') || (at_ < end_ && *at_ >= '0' && *at_ <= '9')) return false;
    out = value;
    return true;
  }

  // The rest of a string whose opening quote was read, printable ASCII with the short
  // escapes only; anything else (\u, control or non-ASCII bytes) is left to the parser,
  // which also checks UTF-8. Written in place: a frame's text escapes every other quote.
  bool string(std::string& out) {
    // Sizing once for the worst case lets the loop write through a raw pointer with no bounds
    // check. After a false, `out` holds unfinished text that the caller must not use.
    out.resize(static_cast<std::size_t>(end_ - at_));  // never longer once unescaped
    char* o = out.data();
    for (;;) {
      while (at_ < end_ && kPlain[static_cast<unsigned char>(*at_)]) *o++ = *at_++;
      // The line ended before the closing quote.
      if (at_ == end_) return false;
      const char c = *at_++;
      if (c == '"') {
        out.resize(static_cast<std::size_t>(o - out.data()));
        return true;
      }
      // Reached for a byte outside kPlain that is no quote: only a backslash with another byte
      // after it goes on to the switch.
      if (c != '\\' || at_ == end_) return false;
      switch (*at_++) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        default: return false;
      }
    }
  }

 private:
  // True for 0x20 to 0x7e except the quote and the backslash, the bytes string() copies unchanged.
  // It is indexed through unsigned char because a plain char may be negative.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();

  // Both point into the caller's line, which must outlive the scanner.
  const char* at_;
  const char* end_;
};

// False means "not this exact form", not "bad line": `out` may be partly filled by then, and
// read_general has to set whatever its kind of line uses.
bool read_writer_form(std::string_view line, LineParts& out, bool header_due) {
  Scanner s(line);
  // Tried even when no header is due, since a file with several sessions has headers further down.
  // The literal spells out the name and version, so a change to kFormatName or kFormatVersion must
  // be made here as well.
  if (s.literal(R"({"recording":"orvalis","version":1,"started":")")) {
    if (!s.string(out.text) || !s.literal("}") || !s.done()) return false;
    out.kind = Kind::Header;
    out.has_symbol = false;
    return true;
  }
  // With a header due, any other line goes straight to the parser, whose read_header words the
  // refusal.
  if (header_due || !s.literal(R"({"ms":)") || !s.number(out.ms) || !s.literal(R"(,"feed":")")) return false;
  if (s.literal(R"(l2",)")) {
    out.feed = Feed::L2;
  } else if (s.literal(R"(luld",)")) {
    out.feed = Feed::Luld;
  } else {
    return false;
  }
  // Cleared before the branches because `out` is reused from line to line; the old symbol text may
  // stay behind, so has_symbol decides whether it counts.
  out.has_symbol = false;
  if (s.literal(R"("symbol":")")) {
    if (!s.string(out.symbol) || !s.literal(R"(,"text":")")) return false;
    out.has_symbol = true;
    out.kind = Kind::Frame;
  } else if (s.literal(R"("text":")")) {
    out.kind = Kind::Frame;
  } else if (s.literal(R"("event":"connected","symbol":")")) {
    if (!s.string(out.symbol)) return false;
    out.has_symbol = true;
    out.kind = Kind::Connected;
    return s.literal("}") && s.done();
  } else if (s.literal(R"("event":"disconnected")")) {
    out.kind = Kind::Disconnected;
    if (s.literal(R"(,"symbol":")")) {
      if (!s.string(out.symbol)) return false;
      out.has_symbol = true;
    }
    return s.literal("}") && s.done();
  } else {
    return false;
  }
  // Bytes after the closing brace make this false, so a line that still carries '\r' from a CRLF
  // ending is read by the parser, which allows trailing whitespace.
  return s.string(out.text) && s.literal("}") && s.done();
}

// ---- Any form, through the JSON parser -----------------------------------------------------

// The session's first line; its fields are checked in an order that names a foreign file
// as such before anything else.
void read_header(const bj::object& line, LineParts& out) {
  const auto* name = line.if_contains("recording");
  if (name == nullptr || !name->is_string() || name->as_string() != kFormatName) bad(kForeign);
  const auto* version = line.if_contains("version");
  if (version == nullptr || !version->is_number()) bad("the session's first line has no \"version\"");
  // The parser stores a small whole number as int64, so both integer kinds are compared. A version
  // written 1.0 is a double and is refused.
  if (!(version->is_uint64() && version->as_uint64() == kFormatVersion) &&
      !(version->is_int64() && version->as_int64() == static_cast<std::int64_t>(kFormatVersion))) {
    bad(fmt::format("recording version {} is not supported (only {})", bj::serialize(*version), kFormatVersion));
  }
  const auto* started = line.if_contains("started");
  if (started == nullptr || !started->is_string()) bad("the session's first line has no \"started\" time");
  for (const auto& member : line) {
    if (member.key() != "recording" && member.key() != "version" && member.key() != "started") {
      bad(fmt::format("unknown key \"{}\"", std::string_view(member.key())));
    }
  }
  out.kind = Kind::Header;
  out.has_symbol = false;
  out.text.assign(started->as_string().data(), started->as_string().size());
}

// Takes the number from either integer kind and refuses doubles, so 12 passes while 12.0 and -1 do
// not.
std::int64_t ms_of(const bj::object& line) {
  const auto* ms = line.if_contains("ms");
  if (ms == nullptr) bad("no \"ms\"");
  if (ms->is_int64() && ms->as_int64() >= 0) return ms->as_int64();
  if (ms->is_uint64() && ms->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(ms->as_uint64());
  }
  bad("\"ms\" must be a non-negative whole number");
}

Feed feed_of(const bj::object& line) {
  const auto* feed = line.if_contains("feed");
  if (feed == nullptr) bad("no \"feed\"");
  if (feed->is_string() && feed->as_string() == "l2") return Feed::L2;
  if (feed->is_string() && feed->as_string() == "luld") return Feed::Luld;
  bad("\"feed\" must be \"l2\" or \"luld\"");
}

void read_entry(const bj::object& line, LineParts& out) {
  out.ms = ms_of(line);
  out.feed = feed_of(line);
  const bool has_text = line.contains("text");
  const bool has_event = line.contains("event");
  // Equal flags mean both keys or neither, and each case leaves the line's kind undecided.
  if (has_text == has_event) bad("a line holds either \"text\" or \"event\"");
  for (const auto& member : line) {
    const std::string_view key = member.key();
    if (key != "ms" && key != "feed" && key != "text" && key != "event" && key != "symbol") {
      bad(fmt::format("unknown key \"{}\"", key));
    }
  }
  const auto* symbol = line.if_contains("symbol");
  if (has_event) {
    const auto& event = line.at("event");
    const bool connected = event.is_string() && event.as_string() == "connected";
    if (!connected && !(event.is_string() && event.as_string() == "disconnected")) {
      bad("\"event\" must be \"connected\" or \"disconnected\"");
    }
    // "disconnected" may leave the symbol out and fall back on the feed's latest "connected";
    // "connected" is what sets that fallback, so it must name one.
    if (connected && (symbol == nullptr || !symbol->is_string())) bad("\"connected\" without a \"symbol\"");
    out.kind = connected ? Kind::Connected : Kind::Disconnected;
  } else {
    const auto& frame = line.at("text");
    if (!frame.is_string()) bad("\"text\" must be a string");
    out.kind = Kind::Frame;
    out.text.assign(frame.as_string().data(), frame.as_string().size());
  }
  if (symbol != nullptr && !symbol->is_string()) bad("\"symbol\" must be a string");
  out.has_symbol = symbol != nullptr;
  if (out.has_symbol) out.symbol.assign(symbol->as_string().data(), symbol->as_string().size());
}

void read_general(std::string_view text, LineParts& out, bool header_due) {
  // Small lines are parsed within this stack buffer, and the resource turns to the heap once it is
  // full. Buffer and resource are declared before the value because the tree lives in them; the
  // readers copy out the strings they keep, as the tree ends with this call.
  unsigned char buffer[4096];
  bj::monotonic_resource memory(buffer, sizeof buffer);
  bj::error_code ec;
  const bj::value parsed = bj::parse(text, ec, &memory);
  if (ec) bad(fmt::format("not valid JSON ({})", ec.message()));
  if (!parsed.is_object()) bad("each line must be a JSON object");
  const auto& line = parsed.as_object();
  if (header_due || line.contains("recording")) {
    read_header(line, out);
  } else {
    read_entry(line, out);
  }
}

}  // namespace

RecordingError::RecordingError(std::size_t line, const std::string& what)
    : std::runtime_error(fmt::format("line {}: {}", line, what)), line_(line) {}

std::string_view feed_name(Feed feed) { return feed == Feed::L2 ? "l2" : "luld"; }

// Keys must stay in this order for read_writer_form to match the line.
std::string header_line(std::chrono::system_clock::time_point started) {
  json::Writer w;
  w.begin_object()
      .key("recording")
      .value(kFormatName)
      .key("version")
      .value(kFormatVersion)
      .key("started")
      .value(utc_text(started))
      .end_object();
  return std::move(w).str();
}

std::string frame_line(std::int64_t ms, Feed feed, std::string_view symbol, std::string_view text) {
  json::Writer w;
  // A quarter more than the text leaves room for escaped quotes. The 52 covers the fixed parts: 43
  // characters with "luld", which leaves nine for the digits of `ms`. It is only a guess at the
  // size.
  w.reserve(text.size() + text.size() / 4 + symbol.size() + 52);
  begin_line(w, ms, feed);
  w.key("symbol").value(symbol).key("text").value(text).end_object();
  return std::move(w).str();
}

std::string frame_line(std::int64_t ms, Feed feed, std::string_view text) {
  json::Writer w;
  // As above without the symbol key: 31 fixed characters with "luld", and nine for the digits.
  w.reserve(text.size() + text.size() / 4 + 40);
  begin_line(w, ms, feed);
  w.key("text").value(text).end_object();
  return std::move(w).str();
}

std::string connected_line(std::int64_t ms, Feed feed, std::string_view symbol) {
  json::Writer w;
  begin_line(w, ms, feed);
  w.key("event").value("connected").key("symbol").value(symbol).end_object();
  return std::move(w).str();
}

std::string disconnected_line(std::int64_t ms, Feed feed, std::string_view symbol) {
  json::Writer w;
  begin_line(w, ms, feed);
  w.key("event").value("disconnected").key("symbol").value(symbol).end_object();
  return std::move(w).str();
}

// With no symbol, accept() gives the marker the symbol its feed last connected.
std::string disconnected_line(std::int64_t ms, Feed feed) {
  json::Writer w;
  begin_line(w, ms, feed);
  w.key("event").value("disconnected").end_object();
  return std::move(w).str();
}

// A blank line sets only the kind and is accepted even where a header is due; the other members
// keep what an earlier line left.
void read_line(std::string_view line, LineParts& out, bool header_due, bool general_only) {
  if (blank(line)) {
    out.kind = Kind::Blank;
    return;
  }
  if (!general_only && read_writer_form(line, out, header_due)) return;
  read_general(line, out, header_due);
}

std::optional<std::uint32_t> RecordingReader::find_symbol(std::string_view symbol) const {
  const auto it = std::find(symbols_.begin(), symbols_.end(), symbol);
  if (it == symbols_.end()) return std::nullopt;
  return static_cast<std::uint32_t>(it - symbols_.begin());
}

// The position in symbols_ is the symbol's index. Symbols are only appended, so indexes handed out
// earlier stay right.
std::uint32_t RecordingReader::symbol_index(std::string_view symbol) {
  if (const auto found = find_symbol(symbol)) return *found;
  symbols_.emplace_back(symbol);
  return static_cast<std::uint32_t>(symbols_.size() - 1);
}

// A refused line is counted by refuse() and a parsed one by accept(), so each adds one to lines_.
// The entry's text views parts_, which the next read overwrites.
RecordingReader::Entry RecordingReader::read(std::string_view line) {
  try {
    read_line(line, parts_, !in_session_);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());
  }
  return accept(parts_);
}

void RecordingReader::refuse(const std::string& what) { throw RecordingError(++lines_, what); }

RecordingReader::Entry RecordingReader::accept(const LineParts& parts) {
  ++lines_;
  Entry entry;
  entry.kind = parts.kind;
  entry.feed = parts.feed;
  switch (parts.kind) {
    case Kind::Blank:
      return entry;
    case Kind::Header:
      // The new session starts where the last one ended: after a first session whose last line is
      // at 900, this header stands at 900 and a line with "ms" 12 comes out at 912. Resetting
      // last_ms_ lets "ms" start again from 0.
      session_base_ += last_ms_;
      last_ms_ = 0;
      in_session_ = true;
      sessions_.push_back({parts.text, session_base_});
      entry.at_ms = session_base_;
      return entry;
    default:
      break;
  }
  // Equal times pass, as several lines may fall in one millisecond.
  if (parts.ms < last_ms_) {
    throw RecordingError(lines_, fmt::format("\"ms\" goes back, from {} to {}", last_ms_, parts.ms));
  }
  // The writer's clock is a steady one, running only while the viewer does: a quiet
  // weekend or holiday shows as a gap of days, but a jump of more than a week is a damaged
  // or hand-made line, which would stretch the file's timeline for ever.
  if (parts.ms - last_ms_ > kMaxJumpMs) {
    throw RecordingError(lines_, fmt::format("\"ms\" jumps from {} to {}, more than a week ahead", last_ms_,
                                             parts.ms));
  }
  // Far beyond any real recording, and room left for the arithmetic of those who read it.
  if (parts.ms > kMaxFileMs - session_base_) {
    throw RecordingError(lines_, fmt::format("\"ms\" is beyond the file's clock (at most {} in all)", kMaxFileMs));
  }
  // The symbol names windows and goes into their titles and the log, as any symbol does.
  if (parts.kind == Kind::Connected || parts.has_symbol) {
    if (auto refusal = domain::symbol_refusal(parts.symbol)) throw RecordingError(lines_, "\"symbol\": " + *refusal);
  }
  // Nothing below throws: the reader changes only for a line it takes.
  last_ms_ = parts.ms;
  entry.at_ms = session_base_ + parts.ms;
  // A reference, so the assignment for a "connected" marker updates the feed's stored symbol.
  // Tagged lines and "disconnected" markers leave it as it is.
  auto& connected = connected_[parts.feed == Feed::L2 ? 0 : 1];
  if (parts.kind == Kind::Connected) {
    connected = symbol_index(parts.symbol);
    entry.symbol = connected;
  } else {
    // An untagged line before any "connected" of its feed gets kNoSymbol.
    entry.symbol = parts.has_symbol ? symbol_index(parts.symbol) : connected;
  }
  if (parts.kind == Kind::Frame) {
    // Stays true once one frame names its symbol; tagged markers alone do not set it.
    tagged_ = tagged_ || parts.has_symbol;
    entry.text = parts.text;
  }
  return entry;
}

// The pointers lead into this recording's own vectors and last only while those are unchanged. A
// symbol the file does not name gives an empty result.
std::vector<const RecordedFrame*> Recording::frames_of(Feed feed, std::string_view wanted) const {
  std::vector<const RecordedFrame*> found;
  const auto it = std::find(symbols.begin(), symbols.end(), wanted);
  if (it == symbols.end()) return found;
  const auto index = static_cast<std::uint32_t>(it - symbols.begin());
  for (const auto& frame : feed == Feed::L2 ? l2 : luld) {
    if (frame.symbol == index) found.push_back(&frame);
  }
  return found;
}

namespace {

// Hands each line of what `read` gives (a chunk at a time, 0 at the end) to the reader, as
// std::getline would split them (a last line without its end is one), and refuses a line
// as soon as it is longer than kMaxLineBytes, before the rest of it is read.
template <class Read>
Recording read_lines(Read read) {
  Recording recording;
  RecordingReader reader;
  const auto take = [&](std::string_view line) {
    const auto entry = reader.read(line);
    // Only the first marker sets it. A "connected" entry has a real index by now, so the lookup is
    // in range.
    if (entry.kind == Kind::Connected && !recording.symbol) recording.symbol = reader.symbols()[entry.symbol];
    if (entry.kind != Kind::Frame) return;
    auto& frames = entry.feed == Feed::L2 ? recording.l2 : recording.luld;
    // The text is copied because the entry only views the reader's buffer.
    frames.push_back({entry.at_ms, std::string(entry.text), entry.symbol});
  };
  constexpr std::size_t kChunk = 1 << 20;
  std::string buffer;  // a line not yet ended
  for (;;) {
    // The unfinished line stays at the front and the next chunk is read in behind it.
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kChunk);
    const std::size_t n = read(buffer.data() + kept, kChunk);
    buffer.resize(kept + n);
    std::size_t from = 0;
    // The kept part is known to hold no newline, so the first search starts after it and a long
    // line is not scanned again with each chunk.
    for (auto end = buffer.find('\n', kept); end != std::string::npos; end = buffer.find('\n', from)) {
      take(std::string_view(buffer).substr(from, end - from));
      from = end + 1;
    }
    // Done only after all of the chunk's lines were taken, as their views point into the buffer.
    buffer.erase(0, from);
    if (buffer.size() > kMaxLineBytes) reader.refuse(fmt::format("longer than {} bytes", kMaxLineBytes));
    if (n == 0) break;
  }
  if (!buffer.empty()) take(buffer);
  if (!reader.in_session()) throw RecordingError(reader.lines() == 0 ? 1 : reader.lines(), "empty: no session in the file");
  recording.symbols = reader.symbols();
  recording.sessions = reader.sessions();
  recording.tagged = reader.tagged();
  return recording;
}

}  // namespace

Recording read_recording(std::istream& in) {
  // A short read at the end still reports its bytes through gcount(); the next call then gives 0,
  // which ends the loop.
  return read_lines([&in](char* into, std::size_t size) {
    in.read(into, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount());
  });
}

Recording read_recording(const util::RegularFile& file) {
  std::uint64_t offset = 0;
  return read_lines([&](char* into, std::size_t size) {
    const long n = file.read_at(into, size, offset);
    if (n < 0) throw std::system_error(errno, std::system_category(), "cannot read the recording");
    // Advances by the bytes really read, so a short read simply goes on from there.
    offset += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  });
}

}  // namespace orvalis::recording
