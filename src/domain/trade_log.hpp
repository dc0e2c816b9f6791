// Every trade of one market connection, kept compactly for the trader to take elsewhere
// (an export) and counted by exchange (the venue shares). Plain data, no I/O.
//
// The bound: the log keeps the newest trades in blocks of 65,536; when a trade would begin
// an 18th block the oldest block goes. So once past its bound the log holds from 1,048,576
// to 1,114,112 trades (a busy session's whole day is about a million), and says how many
// went. Each trade costs 24 bytes and its two texts, each kept up to 64 bytes (a relay's
// time text is about 12, an exchange's 4; a longer one is cut at a UTF-8 character's
// start): about 40 MB for a million trades. The volume by exchange counts every trade,
// also those the bound let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "domain/market_records.hpp"
#include "domain/trade_aggressor.hpp"

namespace orvalis::tape {

// One trade as the log hands it back; its texts live as long as the log holds the trade.
struct LoggedTrade {
  std::string_view time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string_view exchange;
  flow::Aggressor side = flow::Aggressor::Neutral;
};

// The volume traded on one exchange.
struct VenueVolume {
  std::string exchange;
  std::int64_t volume = 0;

  friend bool operator==(const VenueVolume&, const VenueVolume&) = default;
};

class TradeLog {
 public:
  static constexpr std::size_t kBlockTrades = 65'536;
  static constexpr std::size_t kMaxBlocks = 17;
  static constexpr std::size_t kMaxTextBytes = 64;
  // Exchanges counted one by one; a relay gone wrong may name more, whose volume counts in
  // the total only.
  static constexpr std::size_t kMaxVenues = 256;

  void add(const ibkr::TradeUpdate& trade, flow::Aggressor side);

  // Trades held now, and trades the bound let go (the oldest).
  std::size_t size() const noexcept { return held_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  // Every trade taken so far: changes with each trade.
  std::uint64_t taken() const noexcept { return dropped_ + held_; }

  // `visit(const LoggedTrade&)` for each trade held, oldest first.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Block& block : blocks_) {
      for (const Record& r : block.records) {
        const std::string_view text(block.text.data() + r.text_at, std::size_t{r.time_bytes} + r.exchange_bytes);
        visit(LoggedTrade{text.substr(0, r.time_bytes), r.price, r.size, text.substr(r.time_bytes), r.side});
      }
    }
  }

  // Volume by exchange in the order first traded, and the volume of every trade taken.
  const std::vector<VenueVolume>& venue_volume() const noexcept { return venues_; }
  std::int64_t total_volume() const noexcept { return total_volume_; }

  // The heap the log holds (capacities, not sizes).
  std::size_t memory_bytes() const noexcept;

 private:
  struct Record {
    double price;
    std::int64_t size;
    std::uint32_t text_at;  // the time text, then the exchange, in the block's text
    std::uint8_t time_bytes;
    std::uint8_t exchange_bytes;
    flow::Aggressor side;
  };
  static_assert(sizeof(Record) == 24);
  struct Block {
    std::vector<Record> records;
    std::string text;
  };

  void count_volume(std::string_view exchange, std::int64_t size);

  std::deque<Block> blocks_;
  std::size_t held_ = 0;
  std::uint64_t dropped_ = 0;
  std::vector<VenueVolume> venues_;
  std::size_t last_venue_ = 0;  // trades come in runs on one exchange
  std::int64_t total_volume_ = 0;
};

}  // namespace orvalis::tape
