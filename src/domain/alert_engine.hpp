// The trader's alerts and their evaluation against the trade prints of each symbol. Plain
// synchronous type, no I/O, no locking: the host serialises the calls.
//
// An armed alert fires on the first trade of its symbol that meets its condition and is
// then disarmed. A repeating one re-arms once the condition stops holding: a price alert on
// a trade on the other side of its value, luld_near when the last trade leaves the zone;
// a repeating large_print never disarms. A luld_near alert needs the symbol's current LULD
// band: without one it neither fires nor re-arms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "domain/alert.hpp"
#include "domain/market_records.hpp"

namespace orvalis::alerts {

// What the trader asks for; the symbol already normalised.
struct NewAlert {
  std::string symbol;
  std::string kind;
  double value = 0.0;
  bool repeat = false;
};

// One alert that fired on one trade: the fields of the "alert-fired" event, and the
// condition as the notification's summary.
struct FiredAlert {
  std::string id;
  std::string symbol;
  AlertKind kind = AlertKind::PriceAbove;
  double value = 0.0;
  double price = 0.0;
  std::int64_t size = 0;
  std::string time;  // the trade's time text as received
  std::string exchange;
  std::string message;
  std::string condition;

  friend bool operator==(const FiredAlert&, const FiredAlert&) = default;
};

class AlertEngine {
 public:
  // `id_seed` makes the ids of this run differ from every other run's: the host passes a
  // random number, tests a fixed one.
  explicit AlertEngine(std::uint64_t id_seed);

  // Adds an armed alert with a new id, or says which argument is wrong (nothing added).
  std::variant<Alert, AlertProblem> add(NewAlert request);

  // Replaces every alert with ones read back (ids and armed states kept). Refuses, keeping
  // what it had, a set that check_alert_set refuses; returns its text.
  std::optional<std::string> restore(std::vector<Alert> alerts);

  // Removes the alert with this id; false when there is none.
  bool remove(std::string_view id);

  // Every alert in the order it was added.
  const std::vector<Alert>& alerts() const noexcept { return alerts_; }

  // Evaluates the symbol's alerts against one of its trades. Costs one empty check when no
  // alert watches any symbol, and one lookup when none watches this one.
  std::vector<FiredAlert> on_trade(std::string_view symbol, const ibkr::TradeUpdate& trade);

  // A new LULD band for the symbol (a limit of 0 or less, or not finite, is absent). Its
  // luld_near alerts are evaluated again against the symbol's last trade, if any.
  std::vector<FiredAlert> on_band(std::string_view symbol, double limit_up, double limit_down);

  // Forgets the symbol's band and last trade, e.g. when its feed stops.
  void forget_market(std::string_view symbol);

  // Grows with every change to the alerts (added, removed, fired, re-armed): the host
  // saves them when it differs from the last saved one.
  std::uint64_t revision() const noexcept { return revision_; }

 private:
  struct Band {
    double limit_up = 0.0;    // 0: absent
    double limit_down = 0.0;  // 0: absent
  };

  // What the engine keeps of one symbol.
  struct Market {
    std::vector<std::size_t> watching;  // alerts that may still change: armed or repeating
    bool watches_band = false;          // one of them is luld_near
    Band band;
    std::optional<ibkr::TradeUpdate> last_trade;  // kept only while watches_band
  };

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using Markets = std::unordered_map<std::string, Market, StringHash, std::equal_to<>>;

  std::string next_id();
  void rebuild_index();
  std::vector<FiredAlert> evaluate(Market& market, const ibkr::TradeUpdate& trade, bool band_alerts_only);

  std::vector<Alert> alerts_;
  Markets markets_;
  std::size_t watching_ = 0;  // alerts watching, over all symbols
  std::uint64_t id_state_;
  std::uint64_t revision_ = 0;
};

}  // namespace orvalis::alerts
