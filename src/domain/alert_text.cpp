/*
 * Builds the texts of alerts from three number formats: prices, share counts and plain decimals.
 * condition_text says what an alert waits for and fired_message names the trade that met it; both
 * choose wording and number format by the alert's kind. Decimals go through std::to_chars, which
 * ignores the locale, so the decimal mark is a point whatever the host's settings.
 */
#include "domain/alert_text.hpp"

#include <charconv>
#include <cmath>

namespace orvalis::alerts {
namespace {

constexpr const char* kAtOrAbove = " \xE2\x89\xA5 ";  // U+2265
constexpr const char* kAtOrBelow = " \xE2\x89\xA4 ";  // U+2264

// "NSDQ 300", or "300" when the trade names no exchange.
std::string venue_and_size(const ibkr::TradeUpdate& trade) {
  std::string size = format_shares(trade.size);
  return trade.exchange.empty() ? size : trade.exchange + " " + size;
}

std::string group_thousands(std::string digits) {
  const std::size_t first = digits.starts_with('-') ? 1 : 0;
  // Works from the right, so an insertion does not move the places still to come: "1234567" gets
  // commas at 4 and then 1, giving "1,234,567". Counting from `first` keeps "-123" from becoming
  // "-,123".
  for (std::size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

}  // namespace

std::string format_price(double price) {
  char buf[400];  // the largest double in fixed notation fits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed, 4);
  if (ec != std::errc{}) return format_number(price);
  std::string text(buf, end);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;  // inf or nan
  while (text.size() > point + 3 && text.back() == '0') text.pop_back();
  return text;
}

std::string format_number(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // Without a format, to_chars may use an exponent, which keeps the text short when fixed notation
  // does not fit.
  if (ec != std::errc{}) end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

std::string format_shares(std::int64_t shares) { return group_thousands(std::to_string(shares)); }

std::string format_shares(double shares) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // The range test must come before the cast, which is undefined for a double that int64 cannot
  // hold. 10000.0 passes and gives "10,000"; 0.5 goes to format_number.
  if (std::isfinite(shares) && shares == std::trunc(shares) && std::fabs(shares) < kExactIntegers) {
    return format_shares(static_cast<std::int64_t>(shares));
  }
  return format_number(shares);
}

std::string condition_text(const Alert& alert) {
  switch (alert.kind) {
    case AlertKind::PriceAbove: return alert.symbol + kAtOrAbove + format_price(alert.value);
    case AlertKind::PriceBelow: return alert.symbol + kAtOrBelow + format_price(alert.value);
    case AlertKind::LuldNear: return alert.symbol + " within " + format_number(alert.value) + "% of a LULD limit";
    case AlertKind::LargePrint: return alert.symbol + " print" + kAtOrAbove + format_shares(alert.value) + " shares";
  }
  return alert.symbol;
}

std::string fired_message(const Alert& alert, const ibkr::TradeUpdate& trade, std::optional<NearLimit> near) {
  const std::string price = format_price(trade.price);
  switch (alert.kind) {
    case AlertKind::PriceAbove:
      return alert.symbol + " " + price + kAtOrAbove + format_price(alert.value) + " (" + venue_and_size(trade) + ")";
    case AlertKind::PriceBelow:
      return alert.symbol + " " + price + kAtOrBelow + format_price(alert.value) + " (" + venue_and_size(trade) + ")";
    case AlertKind::LuldNear: {
      // An empty `near` gets general wording, as there is no limit to read.
      std::string limit = near ? std::string(near->upper ? "limit up " : "limit down ") + format_price(near->limit)
                               : std::string("a LULD limit");
      return alert.symbol + " " + price + " within " + format_number(alert.value) + "% of " + limit + " (" +
             venue_and_size(trade) + ")";
    }
    case AlertKind::LargePrint: {
      // The size already leads this text, so only the exchange follows in brackets, not
      // venue_and_size.
      std::string text = alert.symbol + " " + format_shares(trade.size) + kAtOrAbove + format_shares(alert.value) +
                         " shares at " + price;
      if (!trade.exchange.empty()) text += " (" + trade.exchange + ")";
      return text;
    }
  }
  return alert.symbol + " " + price;
}

}  // namespace orvalis::alerts
