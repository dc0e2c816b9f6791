// The texts a trader reads when an alert fires: the condition ("ABAT ≥ 10.50") and the
// message naming the trade ("ABAT 10.52 ≥ 10.50 (NSDQ 300)").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/alert.hpp"
#include "domain/market_records.hpp"

namespace orvalis::alerts {

// At least two decimals and at most four, as the ladder groups prices: 10.5 -> "10.50",
// 0.12345 -> "0.1235", 10.525 -> "10.525".
std::string format_price(double price);

// Whole share counts with thousands separators ("12,000"); a fractional threshold in plain
// decimals.
std::string format_shares(double shares);
std::string format_shares(std::int64_t shares);

// The shortest plain decimal: 1.5 -> "1.5".
std::string format_number(double value);

// What the alert waits for, as a notification's summary:
//   "ABAT ≥ 10.50", "ABAT ≤ 10.50", "ABAT within 1.5% of a LULD limit",
//   "ABAT print ≥ 10,000 shares".
std::string condition_text(const Alert& alert);

// The LULD limit a luld_near alert fired for.
struct NearLimit {
  bool upper = true;
  double limit = 0.0;
};

// What happened, for the event and the notification's body:
//   price_above  "ABAT 10.52 ≥ 10.50 (NSDQ 300)"
//   price_below  "ABAT 10.48 ≤ 10.50 (NSDQ 300)"
//   luld_near    "ABAT 10.52 within 1.5% of limit up 10.60 (NSDQ 300)"
//   large_print  "ABAT 12,000 ≥ 10,000 shares at 10.52 (NSDQ)"
// The exchange is left out when the trade names none.
std::string fired_message(const Alert& alert, const ibkr::TradeUpdate& trade, std::optional<NearLimit> near);

}  // namespace orvalis::alerts
