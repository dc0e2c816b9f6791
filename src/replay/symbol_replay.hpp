// The replay of one symbol of a recording: plays its timeline forward as the live host
// would have shown it (depth snapshots on 100 ms ticks of the recorded clock, trades,
// volume, company line, LULD band), and seeks anywhere from periodic checkpoints made
// when it is built, so a seek re-applies at most about a second of frames. No I/O.
//
//   auto opened = ReplayFile::open(path);   // or "FILE: line N: ..." for the window and the log
//   const ReplayFile& file = *std::get<std::unique_ptr<ReplayFile>>(opened);
//   SymbolReplay replay(file, "ABAT", {.depth = 15});
//   on each tick of the host's clock:  auto update = replay.advance(replay.position_ms() + elapsed * speed);
//     then emit update.connections, update.trades, update.snapshot, ... as the live tasks do
//   on a seek:  replay.seek(ms); then show replay.state(), replay.tape() and replay.chart()
//   a file still being written:  file.extend(); replay.refresh();
// Not thread-safe: one owner (a strand) drives a replay and its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/trade_aggressor.hpp"
#include "domain/volume_profile.hpp"
#include "replay/replay_file.hpp"
#include "replay/replay_state.hpp"
#include "replay/timeline.hpp"

namespace orvalis::replay {

struct ReplayOptions {
  std::size_t depth = 15;                       // the ladder's display depth
  std::int64_t checkpoint_every_ms = 1000;      // of the recorded clock
  std::size_t checkpoint_every_steps = 20000;   // and at least this often in a flood
};

inline constexpr std::int64_t kTickMs = 100;          // the depth task's tick
inline constexpr std::size_t kTapeRows = 200;         // the tape's rows
inline constexpr std::int64_t kChartSpanMs = 300000;  // the chart's five minutes

// A connection marker passed while playing: of the market feed or of the LULD feed.
struct ConnectionChange {
  bool market = true;
  bool connected = false;

  friend bool operator==(const ConnectionChange&, const ConnectionChange&) = default;
};

// What the page must hear after advance(): the events the live tasks would have emitted
// over the time played, the latest of each kind.
struct ReplayUpdate {
  std::vector<ConnectionChange> connections;  // in order
  std::span<const TapeTrade> trades;          // the trades passed, oldest first, the last kTapeRows at most
  std::span<const TapeTrade> all_trades;      // every trade passed (for what follows each one)
  std::size_t trades_passed = 0;              // all of them
  std::optional<ShownSnapshot> snapshot;      // the latest shown, if one was since the last connect
  bool company_info_changed = false;          // state().company_info
  bool band_changed = false;                  // state().band (none: the band is hidden)
  bool session_started = false;               // a new session began without this symbol: an empty book
};

// One shown snapshot as the price chart keeps it: its levels (price, total size) cut to
// the display depth, bids then asks, and the best prices.
struct ChartLevel {
  double price = 0.0;
  std::int64_t total_size = 0;

  friend bool operator==(const ChartLevel&, const ChartLevel&) = default;
};

struct ChartSnapshot {
  std::int64_t at_ms = 0;
  std::uint32_t first_level = 0;  // in the replay's level store
  std::uint16_t bid_levels = 0;
  std::uint16_t ask_levels = 0;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};

// The chart's last five minutes of the current connection at the position.
struct ChartHistory {
  std::span<const ChartSnapshot> snapshots;
  std::span<const TapeTrade> trades;

  std::span<const ChartLevel> bids(const ChartSnapshot& s) const { return levels.subspan(s.first_level, s.bid_levels); }
  std::span<const ChartLevel> asks(const ChartSnapshot& s) const {
    return levels.subspan(s.first_level + s.bid_levels, s.ask_levels);
  }

  std::span<const ChartLevel> levels;
};

class SymbolReplay {
 public:
  // Builds the index (checkpoints, chart history) over `symbol`'s timeline of `file`, which
  // must outlive the replay. A symbol the file does not have replays as an empty market.
  SymbolReplay(const ReplayFile& file, std::string_view symbol, ReplayOptions options = {});

  // After file.extend(): indexes what was added (from the last checkpoint before the old
  // end) and keeps the position. Spans handed out before are no longer valid.
  void refresh();

  // The position: every step at or before it applied, every tick at or before it done.
  // -1 before anything.
  std::int64_t position_ms() const { return cursor_.position; }
  // The end of the recording for this symbol: the file's duration, or its last snapshot.
  std::int64_t end_ms() const;
  const std::string& symbol() const { return symbol_; }
  std::size_t depth() const { return options_.depth; }

  // Plays on to `to_ms` (not before the position: use seek) and tells what was passed.
  ReplayUpdate advance(std::int64_t to_ms);

  // Moves the position to `ms`, from the checkpoint before it or from the position.
  void seek(std::int64_t ms);

  // What the window shows at the position.
  const ReplayState& state() const { return cursor_.state; }
  std::span<const TapeTrade> tape() const;  // the last kTapeRows trades, oldest first
  ChartHistory chart() const;
  // The session's volume profile of the connection at the position: each trade on the side
  // that took it as the book stood when it came (the recording has both in their order).
  flow::VolumeProfile profile() const;
  // The sides of trades handed out by this replay (a tape, an update), in the same order.
  std::span<const flow::Aggressor> sides_of(std::span<const TapeTrade> trades) const;

  // The time of the first trade after `after_ms` of at least `min_size`, if any.
  std::optional<std::int64_t> next_trade_at_least(std::int64_t after_ms, std::int64_t min_size) const;

  std::size_t checkpoints() const { return checkpoints_.size(); }

  // A replay position: the state and where the timeline goes on from it.
  struct Cursor {
    ReplayState state;
    std::size_t next_step = 0;
    std::size_t next_session = 1;  // the first session starts before anything
    std::int64_t position = -1;
  };

 private:
  struct Checkpoint {
    Cursor cursor;
  };

  void index_from(std::size_t checkpoint);

  const ReplayFile& file_;
  std::string symbol_;
  const Timeline* timeline_;
  Timeline empty_;
  ReplayOptions options_;
  std::vector<Checkpoint> checkpoints_;  // the first: before anything
  std::vector<ChartSnapshot> chart_;
  std::vector<ChartLevel> chart_levels_;
  std::vector<flow::Aggressor> sides_;  // of every trade of the timeline, by index
  std::int64_t indexed_end_ms_ = 0;  // the file's end when last indexed
  Cursor cursor_;
};

}  // namespace orvalis::replay
