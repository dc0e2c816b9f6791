// A session recording, the file a user hands to the simulated relay (--replay) and to the
// viewer's replay: read whole or refused with the RecordingError that names its line; each
// line reads the same through the fast reading of the writer's form and through the JSON
// parser; read line after line its clock never leaps more than a week; a lenient replay of
// it skips what it cannot read, and seeking anywhere in it shows what playing there shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "domain/symbol.hpp"
#include "fuzz_check.hpp"
#include "recording/recording_format.hpp"
#include "replay/replay_file.hpp"
#include "replay/symbol_replay.hpp"

namespace {

using orvalis::fuzz::check;
namespace rec = orvalis::recording;
namespace replay = orvalis::replay;

void check_recording(const rec::Recording& recording) {
  for (const auto& symbol : recording.symbols) {
    check(!orvalis::domain::symbol_refusal(symbol), "every symbol of a recording passes the symbol check");
  }
  for (const auto* frames : {&recording.l2, &recording.luld}) {
    std::int64_t last = 0;
    for (const auto& frame : *frames) {
      check(frame.at_ms >= last, "a feed's frames keep their order on the file's clock");
      check(frame.at_ms <= rec::kMaxFileMs, "the file's clock stays in its bounds");
      check(frame.symbol == rec::kNoSymbol || frame.symbol < recording.symbols.size(), "a frame's symbol is known");
      last = frame.at_ms;
    }
  }
  check(!recording.sessions.empty(), "a recording read has a session");
  if (recording.symbol) {
    check(std::find(recording.symbols.begin(), recording.symbols.end(), *recording.symbol) != recording.symbols.end(),
          "the first connect's symbol is among the symbols");
  }
}

void check_line(std::string_view line) {
  for (const bool header_due : {false, true}) {
    rec::LineParts fast;
    rec::LineParts general;
    std::string fast_error;
    std::string general_error;
    try {
      rec::read_line(line, fast, header_due);
    } catch (const std::invalid_argument& e) {
      fast_error = std::string("error: ") + e.what();
    }
    try {
      rec::read_line(line, general, header_due, true);
    } catch (const std::invalid_argument& e) {
      general_error = std::string("error: ") + e.what();
    }
    check(fast_error == general_error, "both readings of a line agree on whether and why it is refused");
    if (!fast_error.empty()) continue;
    check(fast.kind == general.kind && fast.text == general.text && fast.has_symbol == general.has_symbol,
          "both readings of a line agree on what it holds");
    if (fast.has_symbol) check(fast.symbol == general.symbol, "both readings agree on the symbol");
    if (fast.kind != rec::LineParts::Kind::Header && fast.kind != rec::LineParts::Kind::Blank) {
      check(fast.ms == general.ms && fast.feed == general.feed, "both readings agree on the time and the feed");
    }
  }
}

// Read leniently, line after line: whatever the reader takes stays on one clock that never
// goes back and never leaps more than kMaxJumpMs from one line to the next.
void check_clock(std::string_view text) {
  rec::RecordingReader reader;
  std::int64_t last = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const auto line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    rec::RecordingReader::Entry entry;
    try {
      entry = reader.read(line);
    } catch (const rec::RecordingError&) {
      continue;
    }
    if (entry.kind == rec::LineParts::Kind::Blank) continue;
    check(entry.at_ms >= last && entry.at_ms - last <= rec::kMaxJumpMs, "the clock never goes back nor leaps");
    last = entry.at_ms;
  }
  check(reader.end_ms() == last || !reader.in_session(), "the file ends at its latest line");
}

void check_replay(const replay::ReplayFile& file) {
  for (const auto& symbol : file.symbols()) {
    replay::ReplayOptions options;
    options.checkpoint_every_ms = 7;
    options.checkpoint_every_steps = 3;
    replay::SymbolReplay played(file, symbol, options);
    replay::SymbolReplay sought(file, symbol, options);
    const std::int64_t end = played.end_ms();
    const std::int64_t stride = end / 5 + 1;
    for (std::int64_t at = 0; at <= end; at += stride) {
      (void)played.advance(at);
      sought.seek(end);
      sought.seek(at);
      check(played.state().snapshot == sought.state().snapshot, "a seek shows the snapshot playing shows");
      check(played.state().book.update_count() == sought.state().book.update_count(), "a seek applies what playing applies");
      check(played.tape().size() == sought.tape().size() && played.tape().size() <= replay::kTapeRows,
            "a seek shows the tape playing shows");
      check(played.chart().snapshots.size() == sought.chart().snapshots.size(), "a seek shows the chart playing shows");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(orvalis::fuzz::as_text(data, size));
  std::istringstream in(text);
  try {
    check_recording(rec::read_recording(in));
  } catch (const rec::RecordingError& e) {
    check(e.line() >= 1, "a refused recording names a line");
  }

  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    check_line(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }

  check_clock(text);

  auto opened = replay::ReplayFile::read_text(text, "fuzz.jsonl");
  if (auto* error = std::get_if<std::string>(&opened)) {
    check(error->rfind("fuzz.jsonl: line ", 0) == 0, "a refused replay names the line");
  } else {
    check_replay(*std::get<std::unique_ptr<replay::ReplayFile>>(opened));
  }
  return 0;
}
