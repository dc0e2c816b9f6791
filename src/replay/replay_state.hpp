// What the window shows of one symbol at one moment of a replay, exactly as the live host
// would have it: the book and its statistics, the latest shown snapshot, the volume
// figures, the company line and the LULD band. One copyable struct, so a checkpoint is a
// copy of it; the tape and the chart's history are not in it (they are read straight from
// the timeline and the replay's index).
#pragma once

#include <cstdint>
#include <optional>

#include "domain/book.hpp"
#include "domain/book_view.hpp"
#include "domain/market_records.hpp"
#include "domain/metrics.hpp"
#include "feeds/luld_protocol.hpp"
#include "replay/timeline.hpp"

namespace orvalis::replay {

// One "depth-update" as the depth task would have emitted it on a 100 ms tick.
struct ShownSnapshot {
  std::int64_t at_ms = 0;
  book::BookView view;  // cut to the display depth
  metrics::MetricsSnapshot stats;
  double total_volume = 0.0;
  double vwap = 0.0;

  friend bool operator==(const ShownSnapshot&, const ShownSnapshot&) = default;
};

// What else follows the replayed market besides the book and the statistics: the place
// for the volume profile and the alert engine. Each member is a plain copyable value (a
// checkpoint copies it with the rest) and hears every step through these calls, made in
// the recorded order whether the replay plays or seeks. Add the member, and one line to
// each call that concerns it.
struct Followers {
  // A market connection starts (a live connect): per-connection state starts over.
  void on_connect(std::int64_t at_ms) { (void)at_ms; }
  // A trade reached the tape.
  void on_trade(const TapeTrade& trade) { (void)trade; }
  // A snapshot was shown (a 100 ms tick after a change of the book).
  void on_snapshot(const ShownSnapshot& snapshot) { (void)snapshot; }

  friend bool operator==(const Followers&, const Followers&) = default;
};

struct ReplayState {
  // The market connection, started by a "connected" marker and ended by "disconnected".
  bool connected = false;
  std::int64_t connected_at_ms = kNever;  // its start: the tick grid's origin and the chart's
  std::int64_t next_tick_ms = kNever;     // the next 100 ms tick of the depth task's grid
  bool dirty = false;                     // a depth change since the last shown snapshot
  book::L2Book book;
  metrics::MetricsTracker metrics;
  std::optional<ShownSnapshot> snapshot;  // the latest shown since the connection started
  double total_volume = 0.0;              // latest positive values of the connection
  double vwap = 0.0;
  std::optional<ibkr::ContractInfoTriple> company_info;

  // The LULD feed.
  bool luld_connected = false;
  std::optional<luld::LuldBand> band;  // the latest while it is connected

  Followers followers;
};

}  // namespace orvalis::replay
