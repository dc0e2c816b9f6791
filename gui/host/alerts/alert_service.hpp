// The trader's alerts in the host: what the page's commands add_alert, list_alerts and
// remove_alert do, the evaluation on the trade path, and the alerts file kept up to date.
// Thread-safe: commands run on the runtime while the trade path evaluates.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alerts_file.hpp"
#include "contract/command_result.hpp"
#include "domain/alert_engine.hpp"

namespace orvalis_gui {

// A seed from the system's random source, so that each run makes different ids.
std::uint64_t random_id_seed();

class AlertService {
 public:
  // Reads the alerts file (AlertsFile::load) and arms what it holds.
  AlertService(AlertsFile file, std::uint64_t id_seed);

  // The new alert ({"id","symbol","kind","value","repeat","armed"}), saved; or an error
  // naming the argument, nothing stored. The symbol is normalised as connect does it.
  CommandResult add_alert(orvalis::alerts::NewAlert request);
  // Every alert, in the order added: [{...}, ...].
  CommandResult list_alerts() const;
  std::vector<orvalis::alerts::Alert> alerts() const;
  // Grows with every change (added, removed, fired, armed again).
  std::uint64_t revision() const;
  // null once removed and saved; an unknown id is an error.
  CommandResult remove_alert(std::string_view id);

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
