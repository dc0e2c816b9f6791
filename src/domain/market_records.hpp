// Records the relay client produces besides depth changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace orvalis::ibkr {

struct TradeUpdate {
  std::string time;  // exactly as the server wrote it; never parsed
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  friend bool operator==(const TradeUpdate&, const TradeUpdate&) = default;
};

struct RtVolumeUpdate {
  double total_volume = 0.0;
  double vwap = 0.0;

  friend bool operator==(const RtVolumeUpdate&, const RtVolumeUpdate&) = default;
};

// Long name, industry, category of the subscribed contract.
using ContractInfoTriple = std::tuple<std::string, std::string, std::string>;

// What the contract-info channel carries. The client only ever sends the present form.
using ContractInfo = std::optional<ContractInfoTriple>;

}  // namespace orvalis::ibkr
