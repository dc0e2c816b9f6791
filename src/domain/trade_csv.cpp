/*
 * Builds the export by appending to one string: trades_csv writes the header, then has the log
 * visit its trades, and each visit appends one line. Only the time and exchange texts go through
 * the quoting, since numbers and side words hold no character that needs it.
 */
#include "domain/trade_csv.hpp"

#include <charconv>
#include <cmath>

namespace orvalis::tape {
namespace {

template <class Number, class... Format>
void append_number(std::string& out, Number value, Format... format) {
  char buffer[400];  // the longest fixed double is 309 digits and a sign
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
  // to_chars writes no terminating zero; result.ptr marks where the number ends.
  out.append(buffer, result.ptr);
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    // An inner quote is written twice, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_csv_line(std::string& out, const LoggedTrade& trade) {
  append_csv_field(out, trade.time);
  out.push_back(',');
  if (std::isfinite(trade.price)) append_number(out, trade.price, std::chars_format::fixed);
  out.push_back(',');
  append_number(out, trade.size);
  out.push_back(',');
  append_csv_field(out, trade.exchange);
  out.push_back(',');
  out.append(aggressor_text(trade.side));
  out.push_back('\n');
}

std::string trades_csv(const TradeLog& log) {
  std::string out;
  // 40 bytes a line is an estimate that saves regrowth; longer lines only make the string grow.
  out.reserve(kTradeCsvHeader.size() + 1 + log.size() * 40);
  out.append(kTradeCsvHeader);
  out.push_back('\n');
  log.for_each([&out](const LoggedTrade& trade) { append_csv_line(out, trade); });
  return out;
}

std::string_view aggressor_text(flow::Aggressor side) noexcept {
  switch (side) {
    case flow::Aggressor::Buy:
      return "buy";
    case flow::Aggressor::Sell:
      return "sell";
    case flow::Aggressor::Neutral:
      break;
  }
  return "neutral";
}

}  // namespace orvalis::tape
