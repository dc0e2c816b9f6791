/*
 * Writes and reads recordings as text with one JSON object per line. The line builders produce a
 * session header, a frame or a connection marker; read_recording checks such lines and gathers the
 * frames into one list per feed. A file may hold several sessions, each opened by a header and
 * with its own times, which the reader joins into one running clock. The first line that breaks a
 * rule ends the read with a RecordingError, so a caller never gets a partial recording.
 */
#include "recording/recording_format.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <ctime>

#include "util/json_writer.hpp"

namespace orvalis::recording {
namespace {

namespace bj = boost::json;

// Leaves the object open: the caller adds its own members and must end it.
void begin_line(json::Writer& w, std::int64_t ms, Feed feed) {
  w.begin_object().key("ms").value(ms).key("feed").value(feed_name(feed));
}

// Splits the time into whole seconds for the calendar fields and a millisecond remainder: 1500 ms
// after the epoch gives 1970-01-01T00:00:01.500Z.
std::string utc_text(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

// Being noreturn, it lets the checks below use a pointer or leave out a return right after a
// failed test.
[[noreturn]] void fail(std::size_t line, const std::string& what) { throw RecordingError(line, what); }

// The session's first line; its fields are checked in an order that names a foreign file
// as such before anything else.
void check_header(const bj::object& line, std::size_t number) {
  const auto* name = line.if_contains("recording");
  if (name == nullptr || !name->is_string() || name->as_string() != kFormatName) {
    fail(number, "not an Orvalis recording: a session starts with {\"recording\":\"orvalis\",...}");
  }
  const auto* version = line.if_contains("version");
  if (version == nullptr || !version->is_number()) fail(number, "the session's first line has no \"version\"");
  // The number may be held as signed or unsigned, so both kinds are compared. One written with a
  // fraction or an exponent is a double and is refused even if equal.
  if (!(version->is_uint64() && version->as_uint64() == kFormatVersion) &&
      !(version->is_int64() && version->as_int64() == static_cast<std::int64_t>(kFormatVersion))) {
    fail(number, fmt::format("recording version {} is not supported (only {})", bj::serialize(*version),
                             kFormatVersion));
  }
  const auto* started = line.if_contains("started");
  if (started == nullptr || !started->is_string()) fail(number, "the session's first line has no \"started\" time");
  // Unknown keys are looked for last, so a header of another version is reported by its version
  // and not by a key that version might add.
  for (const auto& member : line) {
    if (member.key() != "recording" && member.key() != "version" && member.key() != "started") {
      fail(number, fmt::format("unknown key \"{}\"", std::string_view(member.key())));
    }
  }
}

// Accepts whole numbers from 0 to INT64_MAX. A time written as 5.0 or 1e3 is a double and is
// refused.
std::int64_t ms_of(const bj::object& line, std::size_t number) {
  const auto* ms = line.if_contains("ms");
  if (ms == nullptr) fail(number, "no \"ms\"");
  if (ms->is_int64() && ms->as_int64() >= 0) return ms->as_int64();
  if (ms->is_uint64() && ms->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(ms->as_uint64());
  }
  fail(number, "\"ms\" must be a non-negative whole number");
}

Feed feed_of(const bj::object& line, std::size_t number) {
  const auto* feed = line.if_contains("feed");
  if (feed == nullptr) fail(number, "no \"feed\"");
  // These spellings must stay the same as the ones feed_name writes, or recorded lines could not
  // be read back.
  if (feed->is_string() && feed->as_string() == "l2") return Feed::L2;
  if (feed->is_string() && feed->as_string() == "luld") return Feed::Luld;
  fail(number, "\"feed\" must be \"l2\" or \"luld\"");
}

// A marker: checked, then passed over. The symbol of the first "connected" is kept.
void read_marker(const bj::object& line, std::size_t number, Recording& recording) {
  // at() throws if the member is absent, so the caller must have found "event" first.
  const auto& event = line.at("event");
  const bool connected = event.is_string() && event.as_string() == "connected";
  if (!connected && !(event.is_string() && event.as_string() == "disconnected")) {
    fail(number, "\"event\" must be \"connected\" or \"disconnected\"");
  }
  const auto* symbol = line.if_contains("symbol");
  if (connected && (symbol == nullptr || !symbol->is_string())) fail(number, "\"connected\" without a \"symbol\"");
  if (!connected && symbol != nullptr) fail(number, "\"disconnected\" takes no \"symbol\"");
  // The first symbol wins, whichever feed it came from; later ones are checked but not compared
  // with it.
  if (connected && !recording.symbol) recording.symbol = std::string(symbol->as_string());
}

}  // namespace

RecordingError::RecordingError(std::size_t line, const std::string& what)
    : std::runtime_error(fmt::format("line {}: {}", line, what)), line_(line) {}

std::string_view feed_name(Feed feed) { return feed == Feed::L2 ? "l2" : "luld"; }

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

std::string frame_line(std::int64_t ms, Feed feed, std::string_view text) {
  json::Writer w;
  // A guess that saves regrowth: the text, a quarter more for escapes and 40 for the other
  // members, so 400 bytes of text reserve 540.
  w.reserve(text.size() + text.size() / 4 + 40);
  begin_line(w, ms, feed);
  // Escaping turns line breaks inside the text into \n, which keeps the frame on one line as the
  // reader requires.
  w.key("text").value(text).end_object();
  return std::move(w).str();
}

std::string connected_line(std::int64_t ms, Feed feed, std::string_view symbol) {
  json::Writer w;
  begin_line(w, ms, feed);
  w.key("event").value("connected").key("symbol").value(symbol).end_object();
  return std::move(w).str();
}

std::string disconnected_line(std::int64_t ms, Feed feed) {
  json::Writer w;
  begin_line(w, ms, feed);
  w.key("event").value("disconnected").end_object();
  return std::move(w).str();
}

Recording read_recording(std::istream& in) {
  Recording recording;
  std::string text;
  std::size_t number = 0;
  bool in_session = false;
  std::int64_t session_base = 0;  // where the current session starts on the file's clock
  std::int64_t last_ms = 0;       // the latest time of the current session

  while (std::getline(in, text)) {
    // Blank lines are counted too, so the number in an error matches the line in the file.
    ++number;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    bj::error_code ec;
    const bj::value parsed = bj::parse(text, ec);
    if (ec) fail(number, fmt::format("not valid JSON ({})", ec.message()));
    if (!parsed.is_object()) fail(number, "each line must be a JSON object");
    const auto& line = parsed.as_object();

    // A "recording" key starts a new session anywhere in the file, and the first line that is not
    // blank has to be a header.
    if (line.contains("recording") || !in_session) {
      check_header(line, number);
      // The new session starts where the last one ended. If the first session's latest time is
      // 5000, a frame at 200 in the second lands at 5200; if that session ends at 3000, a third
      // starts at 8000. The sum must come before last_ms is reset.
      session_base += last_ms;
      last_ms = 0;
      in_session = true;
      continue;
    }

    const std::int64_t ms = ms_of(line, number);
    // Equal times pass. The check spans both feeds, and with the growing base it keeps each feed's
    // frames in time order.
    if (ms < last_ms) fail(number, fmt::format("\"ms\" goes back, from {} to {}", last_ms, ms));
    // Set before markers and frames part ways, so a closing marker also counts toward the
    // session's length.
    last_ms = ms;
    const Feed feed = feed_of(line, number);
    const bool has_text = line.contains("text");
    const bool has_event = line.contains("event");
    // Equal flags mean the line has both members or neither.
    if (has_text == has_event) fail(number, "a line holds either \"text\" or \"event\"");
    for (const auto& member : line) {
      const std::string_view key = member.key();
      if (key != "ms" && key != "feed" && key != "text" && key != "event" && key != "symbol") {
        fail(number, fmt::format("unknown key \"{}\"", key));
      }
    }
    if (has_event) {
      read_marker(line, number, recording);
      continue;
    }
    // The key check above lets "symbol" through for the sake of markers, so frames have to refuse
    // it here.
    if (line.contains("symbol")) fail(number, "a frame takes no \"symbol\"");
    const auto& frame = line.at("text");
    if (!frame.is_string()) fail(number, "\"text\" must be a string");
    auto& frames = feed == Feed::L2 ? recording.l2 : recording.luld;
    frames.push_back({session_base + ms, std::string(frame.as_string())});
  }
  if (!in_session) fail(number == 0 ? 1 : number, "empty: no session in the file");
  return recording;
}

}  // namespace orvalis::recording
