/*
 * Passes the trades of one symbol to the volume profile, the tape filter, the page and the alerts.
 * take() works out the trade's side from the book when not given one, then feeds them in turn;
 * publish_profile sends the profile separately, at a limited pace.
 */
#include "trade_path.hpp"

#include <utility>

#include "events.hpp"
#include "profile_payload.hpp"

namespace orvalis_gui {

TradePath::TradePath(AppHandlePtr app, std::string symbol, bool trade_sides)
    : app_(std::move(app)), symbol_(std::move(symbol)), trade_sides_(trade_sides) {}

void TradePath::watch_alerts(AlertDeskPtr desk, bool desktop) {
  desk_ = std::move(desk);
  desktop_ = desktop;
}

void TradePath::watch_alert_copy(std::vector<orvalis::alerts::Alert> alerts) {
  copy_.emplace(0);  // the copy's ids are the trader's; it makes none of its own
  (void)copy_->restore(std::move(alerts));
}

void TradePath::take(const orvalis::ibkr::TradeUpdate& trade, BestPrices book) {
  take(trade, orvalis::flow::classify_trade(trade.price, book.bid, book.ask));
}

void TradePath::take(const orvalis::ibkr::TradeUpdate& trade, orvalis::flow::Aggressor side, TradeReach reach) {
  if (reach.profile) profile_.add(trade.price, trade.size, side);
  // The tape is fed whatever `reach` says; without one, every trade counts as shown.
  const bool filter_shows = tape_ ? tape_->take(trade, side) : true;
  if (reach.tape) {
    emit_event(*app_, TradeUpdatePayload{trade.time, trade.price, trade.size, trade.exchange});
    if (trade_sides_) emit_event(*app_, TradeSidePayload{std::string(side_name(side))});
    // The sign is checked before the cast, where a size of -1 would become 18446744073709551615
    // and pass the threshold.
    if (sound_from_ > 0 && desk_ && filter_shows && trade.size >= 0 &&
        static_cast<std::uint64_t>(trade.size) >= sound_from_) {
      desk_->chime();
    }
  }
  if (desk_) desk_->on_trade(symbol_, trade, desktop_);
  if (copy_) {
    for (const auto& fired : copy_->on_trade(symbol_, trade)) emit_event(*app_, alert_fired_payload(fired));
  }
}

void TradePath::restart_profile() { profile_ = orvalis::flow::VolumeProfile{}; }

void TradePath::send_profile() {
  // Clears the changed mark, or publish_profile would send the same profile again.
  profile_.take_changed();
  emit_event(*app_, make_volume_profile_payload(profile_));
}

void TradePath::show_profile(orvalis::flow::VolumeProfile profile) {
  profile_ = std::move(profile);
  send_profile();
  next_profile_ = Clock::now() + kProfilePeriod;
}

// Returns when to call again if a change has to wait, or none when nothing is left to send. A
// change 1 ms after a send waits out the rest of kProfilePeriod.
std::optional<TradePath::Clock::time_point> TradePath::publish_profile() {
  if (!profile_.changed()) return std::nullopt;
  const auto now = Clock::now();
  if (now < next_profile_) return next_profile_;
  next_profile_ = now + kProfilePeriod;
  send_profile();
  return std::nullopt;
}

}  // namespace orvalis_gui
