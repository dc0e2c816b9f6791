/*
 * Keeps the list of alerts and turns trades and LULD bands into fired alerts. Adding, restoring
 * and removing change the list, raise the revision and rebuild a per-symbol index of positions in
 * it. on_trade and on_band look the symbol up there and hand its market to evaluate, which tests
 * the watched alerts, disarms or re-arms them and collects what fired. Because the index stores
 * positions, it must be rebuilt after a change to the list's order or length, before the next
 * evaluation.
 */
#include "domain/alert_engine.hpp"

#include <algorithm>
#include <cmath>

#include "domain/alert_text.hpp"

namespace orvalis::alerts {
namespace {

// Symbols with a band but no alert are kept up to this many, so a LULD server naming
// symbol after symbol cannot make the engine grow without end.
constexpr std::size_t kMaxMarketsWithoutAlerts = 64;

// SplitMix64: a bijective mix, so consecutive states never give the same 64 bits.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

bool usable_limit(double limit) { return std::isfinite(limit) && limit > 0.0; }

// Whether the alert's condition holds for this trade; nothing when it cannot be told (no
// price, or no band for luld_near). `near` receives the limit a luld_near alert is near.
std::optional<bool> condition_holds(const Alert& alert, const ibkr::TradeUpdate& trade, double limit_up,
                                    double limit_down, std::optional<NearLimit>& near) {
  // Decided before the price is looked at, so a large enough print fires even when its price is
  // NaN.
  if (alert.kind == AlertKind::LargePrint) return static_cast<double>(trade.size) >= alert.value;
  if (!std::isfinite(trade.price)) return std::nullopt;
  switch (alert.kind) {
    case AlertKind::PriceAbove: return trade.price >= alert.value;
    case AlertKind::PriceBelow: return trade.price <= alert.value;
    case AlertKind::LuldNear: {
      const bool has_up = usable_limit(limit_up);
      const bool has_down = usable_limit(limit_down);
      // Not the same as false, which would re-arm a disarmed repeating alert although nothing is
      // known about the zone.
      if (!has_up && !has_down) return std::nullopt;
      // A value of 1.5 gives 0.015: with limits 10.60 and 9.60, prices from 10.441 up or from
      // 9.744 down are near.
      const double fraction = alert.value / 100.0;
      // A print beyond a limit counts as near it.
      const bool near_up = has_up && trade.price >= limit_up * (1.0 - fraction);
      const bool near_down = has_down && trade.price <= limit_down * (1.0 + fraction);
      // A wide percentage makes the zones overlap, and the limit at the smaller relative distance
      // is named, the upper one on a tie. With limits 11 and 9, value 15 and price 10, both zones
      // match; 1/11 is less than 1/9, so limit up is chosen.
      if (near_up && near_down) {
        const double to_up = std::fabs(limit_up - trade.price) / limit_up;
        const double to_down = std::fabs(trade.price - limit_down) / limit_down;
        near = to_up <= to_down ? NearLimit{true, limit_up} : NearLimit{false, limit_down};
      } else if (near_up) {
        near = NearLimit{true, limit_up};
      } else if (near_down) {
        near = NearLimit{false, limit_down};
      }
      return near_up || near_down;
    }
    case AlertKind::LargePrint: break;
  }
  return std::nullopt;
}

FiredAlert fired(const Alert& alert, const ibkr::TradeUpdate& trade, std::optional<NearLimit> near) {
  return FiredAlert{alert.id,    alert.symbol,   alert.kind,     alert.value,
                    trade.price, trade.size,     trade.time,     trade.exchange,
                    fired_message(alert, trade, near), condition_text(alert)};
}

}  // namespace

AlertEngine::AlertEngine(std::uint64_t id_seed) : id_state_(id_seed) {}

std::string AlertEngine::next_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  for (;;) {
    // The step is odd, so the state passes through all 2^64 values before one returns. Only 48
    // mixed bits reach the id, so two states can still give the same one, hence the check against
    // the alerts held.
    id_state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t bits = mix(id_state_);
    std::string id(12, '0');  // 48 bits
    for (char& c : id) {
      c = kHex[bits & 0xF];
      bits >>= 4;
    }
    const bool taken = std::any_of(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
    if (!taken) return id;
  }
}

// Arguments are checked in the order symbol, kind, value, then the count, and the first fault is
// returned before anything has changed.
std::variant<Alert, AlertProblem> AlertEngine::add(NewAlert request) {
  if (auto problem = check_symbol(request.symbol)) return *problem;
  const auto kind = kind_from_name(request.kind);
  if (!kind) return AlertProblem{"kind", "one of price_above, price_below, luld_near, large_print"};
  if (auto problem = check_value(request.value)) return *problem;
  if (alerts_.size() >= kMaxAlerts) return AlertProblem{"", "at most " + std::to_string(kMaxAlerts) + " alerts"};
  Alert alert{next_id(), std::move(request.symbol), *kind, request.value, request.repeat, true};
  alerts_.push_back(alert);
  ++revision_;
  rebuild_index();
  return alert;
}

std::optional<std::string> AlertEngine::restore(std::vector<Alert> alerts) {
  // Checked before the move, so a refused set leaves the alerts, the revision and the index as
  // they were.
  if (auto problem = check_alert_set(alerts)) return problem;
  alerts_ = std::move(alerts);
  ++revision_;
  rebuild_index();
  return std::nullopt;
}

bool AlertEngine::remove(std::string_view id) {
  const auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
  if (it == alerts_.end()) return false;
  alerts_.erase(it);
  ++revision_;
  rebuild_index();
  return true;
}

void AlertEngine::rebuild_index() {
  // Markets are emptied rather than erased, so a symbol's band outlives changes to its alerts and
  // a luld_near alert added later can use it at once.
  for (auto& [symbol, market] : markets_) {
    market.watching.clear();
    market.watches_band = false;
  }
  watching_ = 0;
  for (std::size_t i = 0; i < alerts_.size(); ++i) {
    const Alert& alert = alerts_[i];
    if (!alert.armed && !alert.repeat) continue;  // fired once and done
    auto it = markets_.find(std::string_view(alert.symbol));
    if (it == markets_.end()) it = markets_.emplace(alert.symbol, Market{}).first;
    it->second.watching.push_back(i);
    it->second.watches_band = it->second.watches_band || alert.kind == AlertKind::LuldNear;
    ++watching_;
  }
  for (auto& [symbol, market] : markets_) {
    // With no luld_near alert left, later trades are not stored, so a trade kept here would be
    // stale by the time a band is tested against it.
    if (!market.watches_band) market.last_trade.reset();
  }
}

std::vector<FiredAlert> AlertEngine::evaluate(Market& market, const ibkr::TradeUpdate& trade, bool band_alerts_only) {
  std::vector<FiredAlert> out;
  bool left_watch = false;
  for (const std::size_t index : market.watching) {
    Alert& alert = alerts_[index];
    // A new band replays a trade that on_trade has already evaluated; without this skip, a
    // repeating large_print would report the same print twice.
    if (band_alerts_only && alert.kind != AlertKind::LuldNear) continue;
    std::optional<NearLimit> near;
    const auto holds = condition_holds(alert, trade, market.band.limit_up, market.band.limit_down, near);
    if (!holds) continue;
    if (*holds && alert.armed) {
      out.push_back(fired(alert, trade, near));
      // Firing leaves this alert as it was, so the revision does not move.
      if (alert.repeat && alert.kind == AlertKind::LargePrint) continue;  // never disarms
      alert.armed = false;
      ++revision_;
      left_watch = left_watch || !alert.repeat;
    } else if (!*holds && !alert.armed) {  // only repeating ones are watched while disarmed
      alert.armed = true;
      ++revision_;
    }
  }
  // Must wait for the end of the loop, because the rebuild clears the `watching` list being
  // walked. It may also reset last_trade, which `trade` refers to when on_band calls, so `trade`
  // must not be read after it. Repeating alerts stay in the index while disarmed and need no
  // rebuild.
  if (left_watch) rebuild_index();
  return out;
}

std::vector<FiredAlert> AlertEngine::on_trade(std::string_view symbol, const ibkr::TradeUpdate& trade) {
  if (watching_ == 0) return {};
  const auto it = markets_.find(symbol);
  if (it == markets_.end() || it->second.watching.empty()) return {};
  Market& market = it->second;
  if (market.watches_band) market.last_trade = trade;
  return evaluate(market, trade, false);
}

std::vector<FiredAlert> AlertEngine::on_band(std::string_view symbol, double limit_up, double limit_down) {
  auto it = markets_.find(symbol);
  if (it == markets_.end()) {
    const auto without_alerts = static_cast<std::size_t>(
        std::count_if(markets_.begin(), markets_.end(), [](const auto& entry) { return entry.second.watching.empty(); }));
    // The band is dropped here, so an alert added later for this symbol has to wait for the next
    // one.
    if (without_alerts >= kMaxMarketsWithoutAlerts) return {};
    it = markets_.emplace(std::string(symbol), Market{}).first;
  }
  Market& market = it->second;
  // Both limits are replaced together: an unusable one clears the earlier value to 0.
  market.band = Band{usable_limit(limit_up) ? limit_up : 0.0, usable_limit(limit_down) ? limit_down : 0.0};
  if (!market.watches_band || !market.last_trade) return {};
  return evaluate(market, *market.last_trade, true);
}

void AlertEngine::forget_market(std::string_view symbol) {
  const auto it = markets_.find(symbol);
  if (it == markets_.end()) return;
  // The entry itself stays, since its `watching` list still serves the symbol's alerts.
  it->second.band = Band{};
  it->second.last_trade.reset();
}

}  // namespace orvalis::alerts
