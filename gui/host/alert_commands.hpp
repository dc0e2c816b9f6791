// The trader's alerts in the host: the page's commands add_alert, list_alerts and
// remove_alert, the evaluation on the trade path, and the alerts file kept up to date.
// Thread-safe: commands run on the runtime while the trade path evaluates.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts_file.hpp"
#include "command_args.hpp"
#include "domain/alert_engine.hpp"

namespace orvalis_gui {

// add_alert's arguments: {"symbol":"ABAT","kind":"price_above","value":10.5,"repeat":false},
// `repeat` optional (false). Types are checked here, meaning (a known kind, a positive
// finite value, a symbol) by the engine.
struct AddAlertArgs {
  std::string symbol;
  std::string kind;
  double value = 0.0;
  bool repeat = false;
  static AddAlertArgs read(ArgReader& args);
};

// remove_alert's arguments: {"id":"..."}.
struct RemoveAlertArgs {
  std::string id;
  static RemoveAlertArgs read(ArgReader& args);
};

// A command's outcome: the JSON text of the result, or the error text.
struct AlertReply {
  bool ok = true;
  std::string body = "null";
};

// A seed from the system's random source, so that each run makes different ids.
std::uint64_t random_id_seed();

class AlertService {
 public:
  // Reads the alerts file (AlertsFile::load) and arms what it holds.
  AlertService(AlertsFile file, std::uint64_t id_seed);

  // The new alert ({"id","symbol","kind","value","repeat","armed"}), saved; or an error
  // naming the argument, nothing stored. The symbol is normalised as connect does it.
  AlertReply add_alert(AddAlertArgs args);
  // Every alert, in the order added: [{...}, ...].
  AlertReply list_alerts() const;
  std::vector<orvalis::alerts::Alert> alerts() const;
  // Grows with every change (added, removed, fired, armed again).
  std::uint64_t revision() const;
  // null once removed and saved; an unknown id is an error.
  AlertReply remove_alert(std::string_view id);

  // The trade path: the alerts that fired on this trade of `symbol`, for "alert-fired"
  // events and notifications. Never touches the file: a change waits for save_changes.
  std::vector<orvalis::alerts::FiredAlert> on_trade(std::string_view symbol, const orvalis::ibkr::TradeUpdate& trade);
  std::vector<orvalis::alerts::FiredAlert> on_band(std::string_view symbol, double limit_up, double limit_down);
  void forget_market(std::string_view symbol);

  // Writes the alerts when they changed since the last write (fired or re-armed on the
  // trade path); nothing otherwise. Call it off the trade path, after alerts fired. A
  // failure is logged at WARN once, until a write succeeds again.
  void save_changes();

 private:
  mutable std::mutex engine_mutex_;  // held only around engine calls
  orvalis::alerts::AlertEngine engine_;
  std::mutex file_mutex_;  // one write at a time, in order of revisions
  AlertsFile file_;
  std::uint64_t saved_revision_ = 0;
  bool save_failing_ = false;
};

}  // namespace orvalis_gui
