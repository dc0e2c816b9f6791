/*
 * Maps alert kinds to their text names and back through one table, and checks symbols, values and
 * whole sets of alerts. The single checks return an empty optional for good input, or the argument
 * at fault with what it must be. The set check runs them on each alert after its own id rules and
 * stops at the first fault, which it turns into one line of text.
 */
#include "domain/alert.hpp"

#include <array>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace orvalis::alerts {
namespace {

// Both lookups scan this table, so a new kind needs a row here; without one, kind_name gives an
// empty view and kind_from_name does not know the name.
constexpr std::array<std::pair<AlertKind, std::string_view>, 4> kKindNames = {{
    {AlertKind::PriceAbove, "price_above"},
    {AlertKind::PriceBelow, "price_below"},
    {AlertKind::LuldNear, "luld_near"},
    {AlertKind::LargePrint, "large_print"},
}};

constexpr std::size_t kMaxIdLength = 64;

// Ids end up in the page's markup and in log lines: letters, digits, '-' and '_' keep them
// safe to use anywhere.
bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string_view kind_name(AlertKind kind) noexcept {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return {};
}

std::optional<AlertKind> kind_from_name(std::string_view name) noexcept {
  for (const auto& [kind, n] : kKindNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

std::optional<AlertProblem> check_symbol(std::string_view symbol) {
  if (symbol.empty()) return AlertProblem{"symbol", "a symbol that is not empty"};
  if (orvalis::domain::symbol_refusal(symbol)) {
    return AlertProblem{"symbol",
                        "a symbol of at most " + std::to_string(kMaxSymbolLength) + " bytes, printable characters only"};
  }
  return std::nullopt;
}

std::optional<AlertProblem> check_value(double value) {
  // The comparison alone would let NaN and infinity through, since neither is less than or equal
  // to 0.
  if (!std::isfinite(value) || value <= 0.0) return AlertProblem{"value", "a positive finite number"};
  return std::nullopt;
}

std::optional<std::string> check_alert_set(const std::vector<Alert>& alerts) {
  if (alerts.size() > kMaxAlerts) return "more than " + std::to_string(kMaxAlerts) + " alerts";
  // Holds views into the alerts' own strings, so the vector must not change while the set is in
  // use.
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    const Alert& alert = alerts[i];
    const std::string where = "alert " + std::to_string(i + 1) + ": ";
    if (!is_valid_id(alert.id)) return where + "`id` is not a valid alert id";
    if (!ids.insert(alert.id).second) return where + "`id` " + alert.id + " appears twice";
    auto problem = check_symbol(alert.symbol);
    // The value is looked at only once the symbol has passed, so an alert reports one problem: a
    // value of 0 in the third gives "alert 3: `value` is not a positive finite number".
    if (!problem) problem = check_value(alert.value);
    if (problem) return where + "`" + problem->argument + "` is not " + problem->expected;
  }
  return std::nullopt;
}

}  // namespace orvalis::alerts
