// The relay's text frames: read_server_message never fails, and what it delivers holds
// only finite numbers and never a quote of no market; the status and unknown messages carry
// the frame unchanged. Each line of the input is then read as one frame of a connection and
// taken into a book and a volume profile with small limits, which they keep whatever comes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "domain/book.hpp"
#include "domain/volume_profile.hpp"
#include "feeds/relay_protocol.hpp"
#include "fuzz_check.hpp"

using orvalis::fuzz::check;
namespace book = orvalis::book;
namespace ws = orvalis::ws_client;

namespace {

// Small enough for a short input to go past them: a ninth row on one side or a 17-byte exchange
// name already does.
constexpr book::BookLimits kLimits{.rows_per_side = 8, .exchange_bytes = 16};
constexpr std::size_t kProfileLevels = 8;

// A size of 0 counts as a removal whatever the operation says, so an Insert of no shares is
// excused from the price rule in check_depth and from the row lookup in take_lines.
bool removes(const book::DepthUpdate& update) {
  return update.operation == book::DepthOperation::Delete || update.size == 0;
}

// A record that adds or changes a row holds shares at a price.
void check_depth(const book::DepthUpdate& update) {
  // Asked of removals too, and needed beside the next check: an infinite price would pass `> 0.0`.
  check(std::isfinite(update.price), "a depth price is finite");
  check(removes(update) || (update.size > 0 && update.price > 0.0), "a depth record quotes a market");
}

// Whether `text` is a sequence of whole UTF-8 characters (by their lead bytes' lengths).
bool whole_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so 2; 0xE2 >> 4 is 0xE, so 3;
    // 0xF0 >> 3 is 0x1E, so 4. A continuation byte such as 0x82 matches none and gives 0.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Must come before the loop below, which reads up to text[i + length - 1]. A text ending in E2
    // 89 is refused here, as its third byte is not there.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void check_side(const book::SideRows& rows, const char* what) {
  check(rows.size() <= kLimits.rows_per_side, what);
  for (const auto& [position, row] : rows) {
    check(row.exchange.size() <= kLimits.exchange_bytes, "a stored name is within its limit");
    check(row.size > 0 && row.price > 0.0, "a stored row quotes a market");
  }
  // The rows were just checked to hold shares, so a level without any would come from how
  // aggregate adds them up.
  for (const auto& level : book::L2Book::aggregate(rows, kLimits.rows_per_side, true)) {
    check(level.total_size > 0, "a level holds shares");
  }
}

void check_profile(const orvalis::flow::VolumeProfile& profile) {
  check(profile.level_count() <= kProfileLevels, "the profile keeps at most its levels");
  // Half of what the profile may keep, so the cut to 4 levels matters as soon as it holds a fifth.
  const auto snapshot = profile.snapshot(kProfileLevels / 2);
  check(snapshot.levels.size() <= kProfileLevels / 2, "a snapshot is cut to its levels");
  // Starts at 1, so an empty or one-level snapshot passes; the strict comparison also rules out
  // two levels at one price.
  for (std::size_t i = 1; i < snapshot.levels.size(); ++i) {
    check(snapshot.levels[i - 1].price < snapshot.levels[i].price, "a snapshot's levels ascend");
  }
}

// The frames of one connection, one a line, into its book and profile.
void take_lines(std::string_view text) {
  // Both live for the whole input, so a line meets the rows and levels left by the lines before
  // it.
  book::L2Book l2("FUZZ", kLimits);
  orvalis::flow::VolumeProfile profile(kProfileLevels);
  auto take = [&l2](book::DepthUpdate update) {
    // Name, position and removal are noted before `update` is moved into the book. `rows` is
    // searched after apply, so it has to refer to the book's live side, not to a copy.
    const std::string name = update.exchange;
    const auto position = update.position;
    const auto& rows = update.side == book::Side::Bid ? l2.bids() : l2.asks();
    const bool removal = removes(update);
    const auto applied = l2.apply(std::move(update));
    // A removal or a refused row leaves nothing that must be found at the position.
    if (removal || applied == book::Applied::RowRefused) return;
    // Holds both ways: a 16-byte name must not be reported as cut, a 17-byte one must be.
    check((applied == book::Applied::NameCut) == (name.size() > kLimits.exchange_bytes), "a long name is cut");
    const auto row = rows.find(position);
    check(row != rows.end(), "a row taken is held");
    check(name.starts_with(row->second.exchange), "a cut name is the start of the name");
    // Asked only when the name came in whole. If bytes 16 and 17 are one two-byte character, the
    // cut has to fall before it, at 15 bytes.
    check(!whole_characters(name) || whole_characters(row->second.exchange), "a cut name ends on a character");
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const auto line = text.substr(0, end);
    // The last line may lack a newline. `end + 1` would then wrap from npos to 0, nothing would be
    // removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto message = ws::read_server_message(line);
    if (auto* depth = std::get_if<book::DepthUpdate>(&message)) {
      take(std::move(*depth));
    } else if (auto* snapshot = std::get_if<ws::SnapshotReplay>(&message)) {
      for (auto& level : snapshot->levels) take(std::move(level));
    } else if (const auto* trade = std::get_if<orvalis::ibkr::TradeUpdate>(&message)) {
      // The side is fixed as Buy because check_profile looks only at the number of levels and
      // their prices.
      profile.add(trade->price, trade->size, orvalis::flow::Aggressor::Buy);
    }
    // Checked after each line, so a broken limit aborts at the line that broke it.
    check_side(l2.bids(), "the bids hold at most their rows");
    check_side(l2.asks(), "the asks hold at most their rows");
    check_profile(profile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvalis::fuzz::as_text(data, size);
  // The whole input is one frame here, newlines included, which is why the status and unknown
  // texts are compared with all of it.
  const auto message = ws::read_server_message(text);
  if (const auto* depth = std::get_if<book::DepthUpdate>(&message)) {
    check_depth(*depth);
  } else if (const auto* trade = std::get_if<orvalis::ibkr::TradeUpdate>(&message)) {
    check(std::isfinite(trade->price), "a trade price is finite");
    check(trade->size >= 0 && trade->price > 0.0, "a trade has shares and a price");
  } else if (const auto* volume = std::get_if<orvalis::ibkr::RtVolumeUpdate>(&message)) {
    check(std::isfinite(volume->total_volume) && std::isfinite(volume->vwap), "volume and VWAP are finite");
  } else if (const auto* snapshot = std::get_if<ws::SnapshotReplay>(&message)) {
    for (const auto& level : snapshot->levels) {
      check_depth(level);
      // check_depth alone would let a Delete through.
      check(level.operation == book::DepthOperation::Insert, "a snapshot level is an insert");
    }
  } else if (const auto* status = std::get_if<ws::StatusMessage>(&message)) {
    check(status->text == text, "a status message carries the frame");
  } else if (const auto* unknown = std::get_if<ws::UnknownMessage>(&message)) {
    check(unknown->text == text, "an unknown message carries the frame");
  }
  take_lines(text);
  return 0;
}
