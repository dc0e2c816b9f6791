/*
 * One mutex guards the trade log, the filter, the shown book sizes and the panel's state. Trades
 * and book snapshots raise changed_; publishing the venue shares lowers it. Events are built under
 * the lock but emitted after its release, so sending one does not hold up the trade task.
 */
#include "connection_tape.hpp"

#include <utility>

#include "events.hpp"

namespace orvalis_gui {

ConnectionTape::ConnectionTape(orvalis::tape::TapeFilter filter, bool venue_panel)
    : filter_(std::move(filter)), panel_(venue_panel) {}

bool ConnectionTape::take(const orvalis::ibkr::TradeUpdate& trade, orvalis::flow::Aggressor side) {
  std::lock_guard lock(mutex_);
  // Logged before the filter is asked: a trade the filter hides still counts in the log and the
  // venue shares.
  log_.add(trade, side);
  changed_ = true;
  return filter_.matches(trade.size, trade.exchange);
}

void ConnectionTape::show_book(const orvalis::book::BookView& view) {
  std::lock_guard lock(mutex_);
  if (!panel_) return;
  auto sizes = orvalis::tape::shown_sizes(view);
  if (sizes == shown_) return;
  shown_ = std::move(sizes);
  changed_ = true;
}

void ConnectionTape::publish_venues(AppHandle& app) {
  VenueSharePayload payload;
  {
    std::lock_guard lock(mutex_);
    if (!panel_ || !changed_) return;
    const auto now = Clock::now();
    // Returning here leaves changed_ set, so an early change is delayed, not lost: after an event
    // at 0 ms, a change at 40 ms goes out at the first call from 100 ms on.
    if (now < next_venues_) return;
    next_venues_ = now + kVenuePeriod;
    changed_ = false;
    payload = venue_share_payload(shares_locked());
  }
  emit_event(app, payload);
}

void ConnectionTape::set_filter(orvalis::tape::TapeFilter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

void ConnectionTape::show_venue_panel(bool shown) {
  std::lock_guard lock(mutex_);
  panel_ = shown;
  shown_ = {};  // not read while hidden: the next snapshot brings it
  changed_ = true;
}

void ConnectionTape::send_venues(AppHandle& app) {
  VenueSharePayload payload;
  {
    std::lock_guard lock(mutex_);
    next_venues_ = Clock::now() + kVenuePeriod;
    changed_ = false;
    payload = venue_share_payload(shares_locked());
  }
  emit_event(app, payload);
}

orvalis::tape::TradeLog ConnectionTape::copy_log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// The caller must already hold mutex_, which one thread cannot lock twice.
orvalis::tape::VenueShares ConnectionTape::shares_locked() const {
  return orvalis::tape::venue_shares(log_.venue_volume(), log_.total_volume(), shown_);
}

}  // namespace orvalis_gui
