// The tape's record of one market connection, shared by its trade task (every trade, into
// the log the export writes), its depth task (the shown book's size by exchange, and the
// venue shares at most every 100 ms while the page shows its venue panel) and the window's
// session (the filter, the panel's switch, the export's copy). A new connection starts a
// new one; the session keeps the last after a disconnect, so its trades can still be
// exported. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "app_handle.hpp"
#include "domain/book_view.hpp"
#include "domain/market_records.hpp"
#include "domain/tape_filter.hpp"
#include "domain/trade_aggressor.hpp"
#include "domain/trade_log.hpp"
#include "domain/venue_share.hpp"

namespace orvalis_gui {

class ConnectionTape {
 public:
  using Clock = std::chrono::steady_clock;

  // The venue shares go to the page at most this often.
  static constexpr std::chrono::milliseconds kVenuePeriod{100};

  // With the window's tape filter and venue panel switch as they are.
  ConnectionTape(orvalis::tape::TapeFilter filter, bool venue_panel);

  // The trade task: keeps the trade; whether the window's tape filter shows it.
  bool take(const orvalis::ibkr::TradeUpdate& trade, orvalis::flow::Aggressor side);

  // The depth task: the snapshot just shown (read only while the panel is shown).
  void show_book(const orvalis::book::BookView& view);
  // The depth task, at each tick: "venue-share" when the panel is shown, the shares changed
  // and the period has passed since the last.
  void publish_venues(AppHandle& app);

  // The session.
  void set_filter(orvalis::tape::TapeFilter filter);
  // Shown, the shares go out at the next publish (or send_venues); the book's part waits
  // for the next snapshot shown.
  void show_venue_panel(bool shown);
  // "venue-share" now, whatever the throttle.
  void send_venues(AppHandle& app);
  // The log as it is now, for a writer that must not hold up the trades.
  orvalis::tape::TradeLog copy_log() const;

 private:
  orvalis::tape::VenueShares shares_locked() const;

  mutable std::mutex mutex_;
  orvalis::tape::TradeLog log_;
  orvalis::tape::TapeFilter filter_;
  orvalis::tape::ShownSizes shown_;
  bool panel_ = false;
  bool changed_ = true;
  Clock::time_point next_venues_{};
};

using ConnectionTapePtr = std::shared_ptr<ConnectionTape>;

}  // namespace orvalis_gui
