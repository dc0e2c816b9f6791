// The trade log written as CSV: a header line, then one line per trade, oldest first.
// Numbers in plain decimal (the shortest text that reads back as the same number, never an
// exponent); a text with a comma, a double quote or a line break in double quotes, its
// quotes doubled, as CSV quotes them. Lines end with "\n". Plain functions, no I/O.
#pragma once

#include <string>
#include <string_view>

#include "domain/trade_log.hpp"

namespace orvalis::tape {

inline constexpr std::string_view kTradeCsvHeader = "time,price,size,exchange,side";

// `text` as one CSV field.
void append_csv_field(std::string& out, std::string_view text);

// One trade's line, with its "\n". A price that is not finite is an empty field.
void append_csv_line(std::string& out, const LoggedTrade& trade);

// The header and every trade the log holds.
std::string trades_csv(const TradeLog& log);

// "buy", "sell" or "neutral".
std::string_view aggressor_text(flow::Aggressor side) noexcept;

}  // namespace orvalis::tape
