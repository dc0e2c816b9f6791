// One symbol's recorded market as compact typed records on the file's clock: every frame
// read once with the relay's and the LULD server's protocol readers, so playing or seeking
// never reads JSON again. Plain data, no I/O.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/luld_protocol.hpp"

namespace orvalis::replay {

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

enum class StepKind : std::uint8_t {
  Depth,             // depth[index]
  Trade,             // trades[index]
  Volume,            // volumes[index]
  CompanyInfo,       // company_infos[index]
  Band,              // bands[index]
  Connected,         // the market feed connected: a new book and new statistics
  Disconnected,      // the market feed's connection ended
  LuldConnected,     // the LULD feed connected
  LuldDisconnected,  // the LULD feed's connection ended
};

// One thing that happened, in file order.
struct Step {
  std::int64_t at_ms = 0;
  std::uint32_t index = 0;
  StepKind kind = StepKind::Depth;
};

// A depth change with its exchange interned (Timeline::exchanges).
struct DepthRecord {
  double price = 0.0;
  std::int64_t size = 0;
  std::int32_t position = 0;
  std::uint32_t exchange = 0;
  book::DepthOperation operation = book::DepthOperation::Insert;
  book::Side side = book::Side::Bid;
};

// A trade on the tape, with the time it arrived on the file's clock.
struct TapeTrade {
  std::int64_t at_ms = 0;
  ibkr::TradeUpdate trade;

  friend bool operator==(const TapeTrade&, const TapeTrade&) = default;
};

struct Timeline {
  std::string symbol;
  std::vector<Step> steps;
  std::vector<DepthRecord> depth;
  std::vector<std::string> exchanges;
  std::vector<TapeTrade> trades;  // also the tape: in order, searched by time
  std::vector<ibkr::RtVolumeUpdate> volumes;
  std::vector<ibkr::ContractInfoTriple> company_infos;
  std::vector<luld::LuldBand> bands;

  book::DepthUpdate depth_update(const DepthRecord& record) const {
    return {record.position, record.operation, record.side, record.price, record.size, exchanges[record.exchange]};
  }
};

}  // namespace orvalis::replay
