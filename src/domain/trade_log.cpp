/*
 * Stores trades as fixed-size records whose texts lie back to back in one string per block, with
 * running volumes kept beside them. add counts the volume, opens a new block when the newest is
 * full, letting the oldest go at the limit, then appends texts and record. The volumes are not
 * reduced when a block goes.
 */
#include "domain/trade_log.hpp"

#include "domain/saturating.hpp"

namespace orvalis::tape {
namespace {

// `text` cut to at most `limit` bytes, at a UTF-8 character's start.
std::string_view cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. A three-byte character at bytes 63 to 65 with a limit of
  // 64 moves the cut back to 63 and is dropped whole.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

void TradeLog::add(const ibkr::TradeUpdate& trade, flow::Aggressor side) {
  const std::string_view time = cut_text(trade.time, kMaxTextBytes);
  const std::string_view exchange = cut_text(trade.exchange, kMaxTextBytes);
  count_volume(exchange, trade.size);
  if (blocks_.empty() || blocks_.back().records.size() == kBlockTrades) {
    if (!blocks_.empty()) blocks_.back().text.shrink_to_fit();  // a full block grows no more
    if (blocks_.size() == kMaxBlocks) {
      // Both counters move by the same amount, so taken() stays steady when a block goes.
      held_ -= blocks_.front().records.size();
      dropped_ += blocks_.front().records.size();
      blocks_.pop_front();
    }
    Block& block = blocks_.emplace_back();
    block.records.reserve(kBlockTrades);
    block.text.reserve(kBlockTrades * 16);
  }
  Block& block = blocks_.back();
  // At most 65,536 trades of at most 128 text bytes each: the offset fits 32 bits.
  const auto at = static_cast<std::uint32_t>(block.text.size());
  // for_each reads the exchange right after the time, so this order is fixed.
  block.text.append(time);
  block.text.append(exchange);
  block.records.push_back(Record{trade.price, trade.size, at, static_cast<std::uint8_t>(time.size()),
                                 static_cast<std::uint8_t>(exchange.size()), side});
  ++held_;
}

void TradeLog::count_volume(std::string_view exchange, std::int64_t size) {
  total_volume_ = domain::add_saturating(total_volume_, size);
  if (last_venue_ < venues_.size() && venues_[last_venue_].exchange == exchange) {
    venues_[last_venue_].volume = domain::add_saturating(venues_[last_venue_].volume, size);
    return;
  }
  for (std::size_t i = 0; i < venues_.size(); ++i) {
    if (venues_[i].exchange != exchange) continue;
    venues_[i].volume = domain::add_saturating(venues_[i].volume, size);
    last_venue_ = i;
    return;
  }
  // A new name past the limit leaves last_venue_ on the entry it already named, so the shortcut
  // above stays correct.
  if (venues_.size() == kMaxVenues) return;
  last_venue_ = venues_.size();
  venues_.push_back(VenueVolume{std::string(exchange), size});
}

std::size_t TradeLog::memory_bytes() const noexcept {
  std::size_t bytes = venues_.capacity() * sizeof(VenueVolume);
  for (const Block& block : blocks_) bytes += sizeof(Block) + block.records.capacity() * sizeof(Record) + block.text.capacity();
  return bytes;
}

}  // namespace orvalis::tape
