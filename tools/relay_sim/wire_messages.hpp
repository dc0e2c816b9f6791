// Text of every message the simulator sends, in the relay's and the LULD server's wire
// forms: compact JSON objects, integers for positions, operations and sizes, and prices
// as plain decimals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace relay_sim {

enum class Side { Bid, Ask };
enum class Operation : std::int64_t { Insert = 0, Update = 1, Delete = 2 };

std::string_view side_name(Side side);

// One row of a book snapshot. An absent exchange leaves the member out of the message.
struct SnapshotLevel {
  std::int32_t position = 0;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;
  std::optional<std::string> exchange;
};

std::string depth_message(std::int32_t position, Operation operation, Side side, double price,
                          std::int64_t size, const std::optional<std::string>& exchange);
std::string trade_message(std::string_view time, double price, std::int64_t size,
                          const std::optional<std::string>& exchange);
std::string rt_volume_message(double total_volume, double vwap);
std::string contract_info_message(std::string_view symbol, std::string_view long_name,
                                  std::string_view industry, std::string_view category);
std::string snapshot_message(std::string_view symbol, std::span<const SnapshotLevel> bids,
                             std::span<const SnapshotLevel> asks);
std::string status_message(std::string_view text);
std::string ping_message();
std::string luld_message(std::string_view symbol, double limit_up, double limit_down,
                         std::string_view indicator);

}  // namespace relay_sim
