// The trader's alerts for every window of the program: the service that keeps them (and
// their file), their evaluation on each window's trade path, and where a fired alert goes:
// every window's page ("alert-fired", then "alerts-changed"), the desktop (a notification
// and a sound, unless the window replays a recording), and the file, soon after (a burst of
// fired alerts costs one write, a second later). Thread-safe.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "alert_notifier.hpp"
#include "alert_service.hpp"
#include "events.hpp"

namespace orvalis_gui {

class AlertDesk : public std::enable_shared_from_this<AlertDesk> {
 public:
  // How an event reaches every window's page.
  using Broadcast = std::function<void(std::function<void(AppHandle&)> emit)>;

  // `notifier` may be null (no desktop). The saves run on `executor`.
  AlertDesk(std::shared_ptr<AlertService> service, AlertNotifierPtr notifier, boost::asio::any_io_executor executor,
            Broadcast broadcast);

  AlertService& service() { return *service_; }

  // The commands: as AlertService's, and every window hears of the new list.
  CommandResult add_alert(orvalis::alerts::NewAlert request);
  CommandResult remove_alert(std::string_view id);

  // The trade path of a window connected to `symbol` (a replay: `desktop` false).
  void on_trade(std::string_view symbol, const orvalis::ibkr::TradeUpdate& trade, bool desktop = true);
  // A new LULD band of a connected window's symbol.
  void on_band(std::string_view symbol, double limit_up, double limit_down, bool desktop = true);
  // The symbol's feed stopped: its band and last trade are forgotten.
  void forget_market(std::string_view symbol) { service_->forget_market(symbol); }

  // The desktop's short sound, with no notification (a large print, with --print-sound).
  void chime() {
    if (notifier_) notifier_->chime();
  }

  // Writes what changed now: the program calls it before it ends.
  void flush() { service_->save_changes(); }

 private:
  void deliver(const std::vector<orvalis::alerts::FiredAlert>& fired, bool desktop);
  void announce_list();
  // After a change on the trade path (fired, armed again): within a second, one write and
  // one "alerts-changed" for all the changes meanwhile.
  void follow_up_soon();
  boost::asio::awaitable<void> follow_up(std::shared_ptr<AlertDesk> self);  // `self` keeps the desk meanwhile

  std::shared_ptr<AlertService> service_;
  AlertNotifierPtr notifier_;
  boost::asio::any_io_executor executor_;
  Broadcast broadcast_;
  std::atomic<bool> follow_up_pending_{false};
  std::atomic<std::uint64_t> announced_revision_{0};
};

using AlertDeskPtr = std::shared_ptr<AlertDesk>;

}  // namespace orvalis_gui
