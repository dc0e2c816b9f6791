/*
 * Passes commands and market data to the alert service and spreads the outcome to the pages and
 * the desktop. Successful commands announce the new list at once; trades and bands compare the
 * service's revision before and after, and a difference schedules a delayed save. The announced
 * revision links both paths, so the delayed step skips a list already sent.
 */
#include "alerts/alert_desk.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "contract/results.hpp"

namespace orvalis_gui {
namespace {

constexpr std::chrono::seconds kFollowUpDelay{1};

}  // namespace

// The revision is read through `service_`, declared first and so already set; the parameter has
// been moved from.
AlertDesk::AlertDesk(std::shared_ptr<AlertService> service, AlertNotifierPtr notifier,
                     boost::asio::any_io_executor executor, Broadcast broadcast)
    : service_(std::move(service)),
      notifier_(std::move(notifier)),
      executor_(std::move(executor)),
      broadcast_(std::move(broadcast)),
      announced_revision_(service_->revision()) {}

CommandResult AlertDesk::add_alert(orvalis::alerts::NewAlert request) {
  CommandResult reply = service_->add_alert(std::move(request));
  if (reply.ok) announce_list();
  return reply;
}

CommandResult AlertDesk::remove_alert(std::string_view id) {
  CommandResult reply = service_->remove_alert(id);
  if (reply.ok) announce_list();
  return reply;
}

void AlertDesk::on_trade(std::string_view symbol, const orvalis::ibkr::TradeUpdate& trade, bool desktop) {
  const std::uint64_t before = service_->revision();
  deliver(service_->on_trade(symbol, trade), desktop);
  if (service_->revision() != before) follow_up_soon();
}

void AlertDesk::on_band(std::string_view symbol, double limit_up, double limit_down, bool desktop) {
  const std::uint64_t before = service_->revision();
  deliver(service_->on_band(symbol, limit_up, limit_down), desktop);
  if (service_->revision() != before) follow_up_soon();
}

void AlertDesk::deliver(const std::vector<orvalis::alerts::FiredAlert>& fired, bool desktop) {
  for (const auto& alert : fired) {
    broadcast_([payload = alert_fired_payload(alert)](AppHandle& app) { emit_event(app, payload); });
    if (desktop && notifier_) notifier_->notify(alert.id, alert.condition, alert.message);
  }
}

void AlertDesk::announce_list() {
  // Stored before the list is read: a change in between causes at worst a repeated announcement,
  // whereas storing afterwards could mark it announced unseen.
  announced_revision_.store(service_->revision());
  broadcast_([payload = AlertsChangedPayload{alert_payloads(service_->alerts())}](AppHandle& app) {
    emit_event(app, payload);
  });
}

void AlertDesk::follow_up_soon() {
  // Whoever turns the flag true starts the task; later callers rely on it.
  if (follow_up_pending_.exchange(true)) return;
  boost::asio::co_spawn(executor_, follow_up(shared_from_this()), boost::asio::detached);
}

boost::asio::awaitable<void> AlertDesk::follow_up([[maybe_unused]] std::shared_ptr<AlertDesk> self) {
  boost::asio::steady_timer timer(executor_, kFollowUpDelay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  // Cleared before saving, so a change during the write schedules its own follow-up instead of
  // staying unsaved.
  follow_up_pending_.store(false);
  service_->save_changes();
  if (service_->revision() != announced_revision_.load()) announce_list();
}

}  // namespace orvalis_gui
