// One alert of one symbol: its kind, its threshold, whether it repeats and whether it is
// armed, and the checks every alert passes, whether the trader adds it or it is read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/symbol.hpp"

namespace orvalis::alerts {

enum class AlertKind : std::uint8_t {
  PriceAbove,  // a trade at or above `value`
  PriceBelow,  // a trade at or below `value`
  LuldNear,    // the last trade within `value` percent of a LULD limit
  LargePrint,  // a trade of at least `value` shares
};

// "price_above", "price_below", "luld_near", "large_print".
std::string_view kind_name(AlertKind kind) noexcept;
std::optional<AlertKind> kind_from_name(std::string_view name) noexcept;

struct Alert {
  std::string id;
  std::string symbol;  // normalised as connect normalises it; never empty
  AlertKind kind = AlertKind::PriceAbove;
  double value = 0.0;  // a price, a percentage or a share count: positive and finite
  bool repeat = false;
  bool armed = true;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// Why an alert is refused: the argument at fault ("symbol", "kind", "value") and what it
// must be, e.g. {"value", "a positive finite number"}; no argument when the alerts are
// already at their limit.
struct AlertProblem {
  std::string argument;
  std::string expected;

  friend bool operator==(const AlertProblem&, const AlertProblem&) = default;
};

inline constexpr std::size_t kMaxAlerts = 1000;
inline constexpr std::size_t kMaxSymbolLength = orvalis::domain::kMaxSymbolBytes;

// A symbol as every entry of the viewer takes one (symbol_refusal), and not empty.
std::optional<AlertProblem> check_symbol(std::string_view symbol);
std::optional<AlertProblem> check_value(double value);

// Checks a whole set of alerts as read back: every alert valid, ids present and unique,
// at most kMaxAlerts. The text names the first fault ("alert 3: ...").
std::optional<std::string> check_alert_set(const std::vector<Alert>& alerts);

}  // namespace orvalis::alerts
