/*
 * Recorded text becomes one timeline per symbol. Bytes from extend() or extend_text() pass through
 * take_bounded() to take(), which cuts them into lines, has read_one() parse each on its own, and
 * hands the results in file order to take_line(). There reader_ checks the sequence and the
 * records and steps are appended. Parsing touches only its own output slot and can therefore be
 * split over two threads, while everything that depends on earlier lines stays sequential.
 * offset_, pending_ and skipping_ carry an unfinished end of the text from one call to the next.
 */
#include "replay/replay_file.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include <thread>

#include "util/regular_file.hpp"

namespace orvalis::replay {
namespace {

using recording::kMaxLineBytes;
using recording::LineParts;
using recording::RecordingReader;

constexpr std::size_t kReadChunk = 4 << 20;

// Joins several lambdas into one visitor for std::visit. An exact parameter type wins over a
// generic auto& lambda, which therefore catches just the alternatives not listed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Returns the new record's index, which a timeline step stores: with three trades present, the
// next gets 3. Unlike a pointer, the index stays valid when the vector reallocates.
template <class T>
std::uint32_t push(std::vector<T>& records, T record) {
  records.push_back(std::move(record));
  return static_cast<std::uint32_t>(records.size() - 1);
}

}  // namespace

std::variant<std::unique_ptr<ReplayFile>, std::string> ReplayFile::open(const std::string& path) {
  std::unique_ptr<ReplayFile> file(new ReplayFile(path));
  auto read = file->extend();
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  if (!file->reader_.in_session()) {
    return fmt::format("{}: line {}: empty: no session in the file", path, file->lines() == 0 ? 1 : file->lines());
  }
  return file;
}

std::variant<std::unique_ptr<ReplayFile>, std::string> ReplayFile::read_text(std::string_view text,
                                                                           const std::string& name) {
  std::unique_ptr<ReplayFile> file(new ReplayFile(name));
  (void)file->extend_text(text);
  // extend_text() returns only the growth, so the fatal error has to be picked up from the member.
  if (!file->fatal_.empty()) return fmt::format("{}: {}", name, file->fatal_);
  if (!file->reader_.in_session()) {
    return fmt::format("{}: line {}: empty: no session in the file", name, file->lines() == 0 ? 1 : file->lines());
  }
  return file;
}

std::variant<ReplayFile::Growth, std::string> ReplayFile::extend() {
  // Never a FIFO or a device: their open would wait for a writer, their reads never end.
  auto opened = util::RegularFile::open(path_);
  if (const auto* error = std::get_if<util::FileError>(&opened)) {
    return fmt::format("{}: cannot open the recording: {}", path_,
                       error->kind == util::FileError::Kind::Os ? std::strerror(error->os_error) : error->text());
  }
  const util::RegularFile& file = std::get<util::RegularFile>(opened);
  Growth growth;
  std::string buffer;  // a line cut by the chunk's end waits here for the rest
  std::size_t offset = offset_;
  std::string error;
  for (;;) {
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kReadChunk);
    // offset is where the buffer's first byte lies in the file, so the read starts after the bytes
    // kept: at offset 100 with 30 kept, it starts at 130.
    const long n = file.read_at(buffer.data() + kept, kReadChunk, offset + kept);
    if (n < 0) {
      error = fmt::format("{}: cannot read the recording: {}", path_, std::strerror(errno));
      buffer.resize(kept);
      break;
    }
    buffer.resize(kept + static_cast<std::size_t>(n));
    // Only a read of zero bytes counts as the end; a short read just leads to another round. The
    // last unfinished line is thus judged once nothing more can follow it in this pass.
    const bool at_end = n == 0;
    const std::size_t taken = take_bounded(buffer, at_end, growth);
    offset += taken;
    buffer.erase(0, taken);
    if (!fatal_.empty() || at_end) break;
  }
  // Only bytes taken move the offset. A cut line's bytes are thrown away with the buffer and read
  // again from the file by the next extend().
  offset_ = offset;
  cut_short_ = fatal_.empty() && !buffer.empty();
  release_buffers();
  if (!fatal_.empty()) return fmt::format("{}: {}", path_, fatal_);
  if (!error.empty()) return error;
  return growth;
}

ReplayFile::Growth ReplayFile::extend_text(std::string_view more) {
  Growth growth;
  std::string text = std::move(pending_);
  text += more;
  // Each call treats its text as possibly the last, so a final line without a newline is taken if
  // it reads whole; otherwise it goes back into pending_ and is joined with the next text.
  const std::size_t taken = take_bounded(text, true, growth);
  offset_ += taken;
  pending_ = text.substr(taken);
  cut_short_ = fatal_.empty() && !pending_.empty();
  release_buffers();
  return growth;
}

std::size_t ReplayFile::take_bounded(std::string_view text, bool at_end, Growth& growth) {
  std::size_t used = 0;
  if (skipping_) {  // the rest of a line too long to read
    const auto newline = text.find('\n');
    // Still inside the overlong line: all of the text is reported as taken, so the caller drops it
    // and memory does not grow with the line.
    if (newline == std::string_view::npos) return text.size();
    skipping_ = false;
    used = newline + 1;
  }
  used += take(text.substr(used), at_end, growth);
  // What is left holds no line end: a line that may not grow any longer is skipped now,
  // without waiting for the rest of it, which is dropped as it comes.
  if (fatal_.empty() && text.size() - used > kMaxLineBytes) {
    if (read_.empty()) read_.resize(1);
    read_.front().refused = fmt::format("longer than {} bytes", kMaxLineBytes);
    // Goes through take_line() like other lines, so it is numbered and counted once, here. Before
    // any session it is fatal instead, and then there is no rest to skip.
    take_line(read_.front(), growth);
    skipping_ = fatal_.empty();
    return text.size();
  }
  return used;
}

// The lines' buffers grow to the longest line read: kept for one read, not for as long as
// the window is open.
void ReplayFile::release_buffers() {
  // Swapping with an empty temporary frees the memory, which clear() would keep. It also drops the
  // views in lines_, whose text is about to go away.
  std::vector<ReadLine>().swap(read_);
  std::vector<std::string_view>().swap(lines_);
  pending_.shrink_to_fit();
}

std::size_t ReplayFile::malformed_lines() const { return malformed_ + (cut_short_ ? 1 : 0); }

std::string ReplayFile::first_malformed() const {
  // A skipped line comes earlier in the file than the cut one at its end, so it takes precedence.
  if (!first_malformed_.empty() || !cut_short_) return first_malformed_;
  return fmt::format("line {}: cut short, without its line end", reader_.lines() + 1);
}

std::size_t ReplayFile::take(std::string_view text, bool at_end, Growth& growth) {
  lines_.clear();
  std::size_t taken = 0;
  // Text after the last newline stays out of lines_: "a\nbc\nd" gives "a" and "bc" with taken at
  // 5, leaving "d".
  for (auto newline = text.find('\n'); newline != std::string_view::npos; newline = text.find('\n', taken)) {
    lines_.push_back(text.substr(taken, newline - taken));
    taken = newline + 1;
  }
  std::span<const std::string_view> lines(lines_);
  // Until the first session starts the first line decides what the file is: one at a time.
  if (read_.empty()) read_.resize(1);
  while (!lines.empty() && !reader_.in_session() && fatal_.empty()) {
    read_one(lines.front(), true, read_.front());
    take_line(read_.front(), growth);
    lines = lines.subspan(1);
  }
  if (!fatal_.empty()) return taken;
  read_all(lines);
  // read_ may be longer than lines, since it keeps its size from bigger batches; entries past
  // lines.size() are stale.
  for (std::size_t i = 0; i < lines.size(); ++i) take_line(read_[i], growth);
  if (!at_end || taken == text.size()) return taken;
  // A last line without its newline: either the writer's next write completes it, or it is
  // a whole line of a file that simply ends there. Only a whole line reads as one.
  read_one(text.substr(taken), !reader_.in_session(), read_.front());
  // Left untaken and uncounted, so the caller can offer it again with more text.
  if (!read_.front().refused.empty()) return taken;
  take_line(read_.front(), growth);
  return fatal_.empty() ? text.size() : taken;
}

void ReplayFile::read_one(std::string_view line, bool header_due, ReadLine& out) {
  // out is reused between lines. market and luld are not reset, so they may hold an earlier line's
  // message and mean something only when parts say this line is a frame of that feed.
  out.refused.clear();
  try {
    recording::read_line(line, out.parts, header_due);
  } catch (const std::invalid_argument& e) {
    out.refused = e.what();
    return;
  }
  if (out.parts.kind != LineParts::Kind::Frame) return;
  if (out.parts.feed == recording::Feed::L2) {
    out.market = ws_client::read_server_message(out.parts.text);
  } else {
    out.luld = luld::read_server_message(out.parts.text);
  }
}

void ReplayFile::read_all(std::span<const std::string_view> lines) {
  // Sized before the second thread starts: growing it later would move elements that both threads
  // are writing.
  if (read_.size() < lines.size()) read_.resize(lines.size());
  const auto read_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) read_one(lines[i], false, read_[i]);
  };
  // Reading the lines is most of the work; taking them in order is little.
  constexpr std::size_t kWorthAThread = 4096;
  if (lines.size() < kWorthAThread) {
    read_range(0, lines.size());
    return;
  }
  // Each thread writes its own half: of 10001 lines, this one reads 0 to 4999 and the other 5000
  // to 10000.
  const std::size_t half = lines.size() / 2;
  std::thread second(read_range, half, lines.size());
  read_range(0, half);
  // take_line() may look at the results only after this join.
  second.join();
}

void ReplayFile::take_line(ReadLine& line, Growth& growth) {
  RecordingReader::Entry entry;
  ++growth.lines;
  try {
    if (!line.refused.empty()) reader_.refuse(line.refused);
    entry = reader_.accept(line.parts);
  } catch (const recording::RecordingError& e) {
    // The same error has two outcomes: before the first session it rejects the whole file, later
    // it costs just the one line.
    if (!reader_.in_session()) {
      fatal_ = e.what();  // no session yet: not a recording at all
      return;
    }
    ++malformed_;
    ++growth.malformed;
    if (first_malformed_.empty()) first_malformed_ = e.what();
    return;
  }
  using Kind = LineParts::Kind;
  // Must come before slot_of(), which creates a timeline on first use: a header or blank line
  // would otherwise add an entry to symbols().
  if (entry.kind == Kind::Blank || entry.kind == Kind::Header) return;
  Slot& slot = slot_of(entry.symbol);
  Timeline& timeline = *slot.timeline;
  const bool market = entry.feed == recording::Feed::L2;
  switch (entry.kind) {
    case Kind::Connected:
      if (market) slot.market_seen = true;
      // Markers have no record of their own, so their index is a plain 0.
      timeline.steps.push_back({entry.at_ms, 0, market ? StepKind::Connected : StepKind::LuldConnected});
      return;
    case Kind::Disconnected:
      timeline.steps.push_back({entry.at_ms, 0, market ? StepKind::Disconnected : StepKind::LuldDisconnected});
      return;
    default:
      break;
  }
  if (!market) {
    // Other LULD messages add no step. The band is moved out, which is fine because the ReadLine
    // is overwritten before its next use.
    if (auto* band = std::get_if<luld::LuldBand>(&line.luld)) {
      timeline.steps.push_back({entry.at_ms, push(timeline.bands, std::move(*band)), StepKind::Band});
    }
    return;
  }
  // A hand-made file may start with frames: they open the market connection themselves.
  if (!slot.market_seen) {
    slot.market_seen = true;
    timeline.steps.push_back({entry.at_ms, 0, StepKind::Connected});
  }
  const std::int64_t at = entry.at_ms;
  std::visit(Overloaded{
                 [&](book::DepthUpdate& update) { add_depth(slot, at, std::move(update)); },
                 [&](ibkr::TradeUpdate& trade) {
                   timeline.steps.push_back({at, push(timeline.trades, TapeTrade{at, std::move(trade)}), StepKind::Trade});
                 },
                 [&](ibkr::RtVolumeUpdate& volume) {
                   timeline.steps.push_back({at, push(timeline.volumes, volume), StepKind::Volume});
                 },
                 [&](ibkr::ContractInfoTriple& info) {
                   timeline.steps.push_back({at, push(timeline.company_infos, std::move(info)), StepKind::CompanyInfo});
                 },
                 [&](ws_client::SnapshotReplay& snapshot) {
                   // A snapshot is flattened into ordinary depth steps sharing one time: 20 levels
                   // give 20 steps, in the message's order.
                   for (auto& level : snapshot.levels) add_depth(slot, at, std::move(level));
                 },
                 [](auto&) {},  // pings, status and unknown messages change nothing shown
             },
             line.market);
}

ReplayFile::Slot& ReplayFile::slot_of(std::uint32_t symbol) {
  Slot* slot = &unnamed_;
  if (symbol != recording::kNoSymbol) {
    // Symbol 3 arriving with one slot present grows the vector to four; the slots between have no
    // timeline and are passed over by lookups. Resizing may move slots, so a Slot reference holds
    // only until the next slot_of(). The timelines are held by pointer and keep their addresses.
    if (slots_.size() <= symbol) slots_.resize(symbol + 1);
    slot = &slots_[symbol];
  }
  if (!slot->timeline) {
    slot->timeline = std::make_unique<Timeline>();
    if (symbol != recording::kNoSymbol) slot->timeline->symbol = reader_.symbols()[symbol];
  }
  return *slot;
}

void ReplayFile::add_depth(Slot& slot, std::int64_t at_ms, book::DepthUpdate update) {
  Timeline& timeline = *slot.timeline;
  // The id is the exchange's position in timeline.exchanges: the first seen gets 0, the second 1,
  // and a repeat finds its old id. The map copies the name as its key, which leaves the original
  // free to be moved into the list below.
  auto [it, added] = slot.exchange_ids.try_emplace(update.exchange, static_cast<std::uint32_t>(timeline.exchanges.size()));
  if (added) timeline.exchanges.push_back(std::move(update.exchange));
  const DepthRecord record{update.price, update.size, update.position, it->second, update.operation, update.side};
  timeline.steps.push_back({at_ms, push(timeline.depth, record), StepKind::Depth});
}

std::vector<std::string> ReplayFile::symbols() const {
  std::vector<std::string> found;
  for (const auto& slot : slots_) {
    if (slot.timeline) found.push_back(slot.timeline->symbol);
  }
  // The timeline without a named symbol comes last, wherever its frames stood in the file.
  if (unnamed_.timeline) found.push_back(unnamed_.timeline->symbol);
  return found;
}

const Timeline* ReplayFile::timeline(std::string_view symbol) const {
  for (const auto& slot : slots_) {
    if (slot.timeline && slot.timeline->symbol == symbol) return slot.timeline.get();
  }
  // An empty name reaches the frames that came without a symbol. The result is null when nothing
  // matches.
  if (unnamed_.timeline && symbol.empty()) return unnamed_.timeline.get();
  return nullptr;
}

}  // namespace orvalis::replay
