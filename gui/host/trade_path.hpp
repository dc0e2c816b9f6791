// What follows each trade a window is shown, live or in a replay, in one place: the side
// that took it, the connection's volume profile (to the page at most every 100 ms while it
// changes), the tape's events ("trade-update", then "trade-side" with --tape-colors side)
// and the trader's alerts, in that order, so the page hears of a trade before any alert it
// fires. A live connection's trade task drives one, the replay deck one for each window.
// A live connection's path also keeps each trade in the connection's tape record (the
// export and the venue shares) and, with --print-sound, sounds the large prints the
// window's tape filter shows.
// Not thread-safe: one task or strand owns a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alert_desk.hpp"
#include "app_handle.hpp"
#include "connection_tape.hpp"
#include "domain/alert.hpp"
#include "domain/alert_engine.hpp"
#include "domain/market_records.hpp"
#include "domain/trade_aggressor.hpp"
#include "domain/volume_profile.hpp"

namespace orvalis_gui {

// The best bid and ask a trade is classified against; a side without one makes it neutral.
struct BestPrices {
  std::optional<double> bid;
  std::optional<double> ask;
};

// How far one trade goes. A replay passes a long stretch at once: its trades before the
// connection's connect stay out of the profile, and only its last rows reach the tape; the
// alerts watch every trade.
struct TradeReach {
  bool profile = true;
  bool tape = true;
};

class TradePath {
 public:
  using Clock = std::chrono::steady_clock;

  // The volume profile goes to the page at most this often.
  static constexpr std::chrono::milliseconds kProfilePeriod{100};

  // The path of the trades of `symbol` shown on `app`'s page; `trade_sides`: a "trade-side"
  // after each "trade-update".
  TradePath(AppHandlePtr app, std::string symbol, bool trade_sides);

  // The trader's alerts watch the trades: what fires reaches every window and, with
  // `desktop`, the desktop, and the file soon after (AlertDesk).
  void watch_alerts(AlertDeskPtr desk, bool desktop = true);
  // A copy of `alerts` as they are now watches the trades from here on (a replay): what
  // fires shows on this page only, and the trader's alerts stay as they were.
  void watch_alert_copy(std::vector<orvalis::alerts::Alert> alerts);

  // Every trade is kept in `tape` (a live connection's).
  void keep_trades(ConnectionTapePtr tape) { tape_ = std::move(tape); }
  // A trade of at least `from_size` shares that reaches the tape and that the tape filter
  // shows sounds the desktop's short sound (through the alerts' desk); 0 = never.
  void sound_large_prints(std::uint64_t from_size) { sound_from_ = from_size; }

  // A live trade, classified against the best prices of its own connection's book.
  void take(const orvalis::ibkr::TradeUpdate& trade, BestPrices book);
  // A trade whose side is known already (a replay classified it against the recorded book).
  void take(const orvalis::ibkr::TradeUpdate& trade, orvalis::flow::Aggressor side, TradeReach reach = {});

  // The profile starts over: empty at a new connection; nothing is sent.
  void restart_profile();
  // The profile to the page now, whatever the throttle.
  void send_profile();
  // A jump: the profile is `profile` from here, sent now; the next waits its period.
  void show_profile(orvalis::flow::VolumeProfile profile);
  // The profile to the page when it changed and its period has passed since the last;
  // returns when to look again while a change waits for its turn.
  std::optional<Clock::time_point> publish_profile();

 private:
  AppHandlePtr app_;
  std::string symbol_;
  bool trade_sides_;
  orvalis::flow::VolumeProfile profile_;
  Clock::time_point next_profile_{};
  AlertDeskPtr desk_;  // the trader's alerts (live)
  bool desktop_ = true;
  std::optional<orvalis::alerts::AlertEngine> copy_;  // or a copy of them (a replay)
  ConnectionTapePtr tape_;
  std::uint64_t sound_from_ = 0;
};

}  // namespace orvalis_gui
