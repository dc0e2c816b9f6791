#include "replay/symbol_replay.hpp"

#include <algorithm>
#include <limits>

#include "domain/trade_aggressor.hpp"

namespace orvalis::replay {
namespace {

using Cursor = SymbolReplay::Cursor;

// Hears what playing passes; the default hears nothing.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void connection(bool market, bool connected) { (void)market, (void)connected; }
  // A trade, with the side that took it as the book stood when it came.
  virtual void trade(std::uint32_t index, flow::Aggressor side) { (void)index, (void)side; }
  virtual void snapshot(const ShownSnapshot& shown) { (void)shown; }
  virtual void company_info() {}
  virtual void band() {}
  // A new session began: what the symbol showed belongs to the session before.
  virtual void session_started() {}
};

std::int64_t grid_at_or_after(std::int64_t origin, std::int64_t t) {
  if (t <= origin) return origin;
  return origin + (t - origin + kTickMs - 1) / kTickMs * kTickMs;
}

bool opens_a_connection(const Step& step) {
  return step.kind == StepKind::Connected || step.kind == StepKind::LuldConnected;
}

class Player {
 public:
  Player(const Timeline& timeline, const std::vector<recording::SessionStart>& sessions, std::size_t depth,
         Listener& listener)
      : timeline_(timeline), sessions_(sessions), depth_(depth), listener_(listener) {}

  // Applies every step at or before `ms` and every tick due by then, in time order; a step
  // comes before a tick of the same millisecond. A later session's start comes after the
  // lines of the session before it that share its millisecond (the new session's clock
  // goes on from the last line of the one before) and before the new session's connects.
  void run_to(Cursor& c, std::int64_t ms) {
    const auto& steps = timeline_.steps;
    for (;;) {
      const std::int64_t step_ms = c.next_step < steps.size() ? steps[c.next_step].at_ms : kNever;
      const std::int64_t tick_ms = tick_due(c.state);
      const std::int64_t session_ms = c.next_session < sessions_.size() ? sessions_[c.next_session].at_ms : kNever;
      // Every step of the session before has been applied: only its ticks may still come first.
      const bool session_next =
          session_ms <= ms &&
          (step_ms > session_ms || (step_ms == session_ms && opens_a_connection(steps[c.next_step])));
      if (session_next && tick_ms > session_ms) {
        ++c.next_session;
        start_session(c.state);
      } else if (!session_next && step_ms <= ms && step_ms <= tick_ms) {
        apply(c, steps[c.next_step++]);
      } else if (tick_ms <= ms) {
        tick(c.state);
      } else {
        break;
      }
    }
    c.position = std::max(c.position, ms);
  }

 private:
  // Only a tick after a change of the book shows something; the ticks in between are
  // passed over (the grid's next tick is found again at the next change).
  static std::int64_t tick_due(const ReplayState& s) { return s.connected && s.dirty ? s.next_tick_ms : kNever; }

  void tick(ReplayState& s) {
    const std::int64_t at = s.next_tick_ms;
    s.next_tick_ms = at + kTickMs;
    s.dirty = false;
    ShownSnapshot shown;
    shown.at_ms = at;
    shown.view = book::view_book(s.book, depth_);
    shown.stats = s.metrics.update(book::visible_size(shown.view.bids), book::visible_size(shown.view.asks),
                                   shown.view.best_bid);
    shown.total_volume = s.total_volume;
    shown.vwap = s.vwap;
    s.followers.on_snapshot(shown);
    listener_.snapshot(shown);
    s.snapshot = std::move(shown);
  }

  // The viewer was started again: a symbol it has not connected to (yet) in this session
  // shows what a new window would, an empty book with no connection, not the book the
  // session before left behind (a session killed outright never recorded its end).
  void start_session(ReplayState& s) {
    if (s.connected) listener_.connection(true, false);
    if (s.luld_connected) listener_.connection(false, false);
    if (s.band) listener_.band();
    if (s.company_info) listener_.company_info();
    const bool shown = s.snapshot.has_value() || s.connected_at_ms != kNever;
    ReplayState fresh;
    fresh.book = book::L2Book(timeline_.symbol);
    fresh.followers = s.followers;
    s = std::move(fresh);
    if (shown) listener_.session_started();
  }

  void apply(Cursor& c, const Step& step) {
    ReplayState& s = c.state;
    switch (step.kind) {
      case StepKind::Depth:
        s.book.apply(timeline_.depth_update(timeline_.depth[step.index]));
        if (!s.dirty && s.connected) {
          // The first tick of the grid at or after this change shows it.
          s.next_tick_ms = std::max(s.next_tick_ms, grid_at_or_after(s.connected_at_ms, step.at_ms));
        }
        s.dirty = true;
        return;
      case StepKind::Trade: {
        const TapeTrade& trade = timeline_.trades[step.index];
        s.followers.on_trade(trade);
        listener_.trade(step.index, flow::classify_trade(trade.trade.price, s.book));
        return;
      }
      case StepKind::Volume: {
        // Only positive values are kept (a NaN fails the test too), each on its own.
        const auto& volume = timeline_.volumes[step.index];
        if (volume.total_volume > 0) s.total_volume = volume.total_volume;
        if (volume.vwap > 0) s.vwap = volume.vwap;
        return;
      }
      case StepKind::CompanyInfo:
        s.company_info = timeline_.company_infos[step.index];
        listener_.company_info();
        return;
      case StepKind::Band:
        s.band = timeline_.bands[step.index];
        listener_.band();
        return;
      case StepKind::Connected:
        // A connect starts the book, the statistics, the volume and the company line over;
        // the depth task's ticks run every 100 ms from here. Its first tick comes at once,
        // before the relay has sent anything: the first that can show a frame is the next.
        s.connected = true;
        s.connected_at_ms = step.at_ms;
        s.next_tick_ms = step.at_ms + kTickMs;
        s.dirty = false;
        s.book = book::L2Book(timeline_.symbol);
        s.metrics = metrics::MetricsTracker();
        s.snapshot.reset();
        s.total_volume = 0.0;
        s.vwap = 0.0;
        if (s.company_info) listener_.company_info();
        s.company_info.reset();
        s.followers.on_connect(step.at_ms);
        listener_.connection(true, true);
        return;
      case StepKind::Disconnected:
        // The book stays as last shown; nothing more is shown until the next connect.
        s.connected = false;
        s.dirty = false;
        listener_.connection(true, false);
        return;
      case StepKind::LuldConnected:
        s.luld_connected = true;
        listener_.connection(false, true);
        return;
      case StepKind::LuldDisconnected:
        s.luld_connected = false;
        if (s.band) listener_.band();
        s.band.reset();
        listener_.connection(false, false);
        return;
    }
  }

  const Timeline& timeline_;
  const std::vector<recording::SessionStart>& sessions_;
  const std::size_t depth_;
  Listener& listener_;
};

// Keeps every shown snapshot for the chart, and the side of every trade, while the index is
// built.
class IndexRecorder : public Listener {
 public:
  IndexRecorder(std::vector<ChartSnapshot>& snapshots, std::vector<ChartLevel>& levels,
                std::vector<flow::Aggressor>& sides)
      : snapshots_(snapshots), levels_(levels), sides_(sides) {}

  void trade(std::uint32_t index, flow::Aggressor side) override {
    if (sides_.size() <= index) sides_.resize(index + 1);
    sides_[index] = side;
  }

  void snapshot(const ShownSnapshot& shown) override {
    ChartSnapshot kept;
    kept.at_ms = shown.at_ms;
    kept.first_level = static_cast<std::uint32_t>(levels_.size());
    kept.bid_levels = static_cast<std::uint16_t>(std::min<std::size_t>(shown.view.bids.size(), UINT16_MAX));
    kept.ask_levels = static_cast<std::uint16_t>(std::min<std::size_t>(shown.view.asks.size(), UINT16_MAX));
    for (std::size_t i = 0; i < kept.bid_levels; ++i) levels_.push_back({shown.view.bids[i].price, shown.view.bids[i].total_size});
    for (std::size_t i = 0; i < kept.ask_levels; ++i) levels_.push_back({shown.view.asks[i].price, shown.view.asks[i].total_size});
    kept.best_bid = shown.view.best_bid;
    kept.best_ask = shown.view.best_ask;
    snapshots_.push_back(kept);
  }

 private:
  std::vector<ChartSnapshot>& snapshots_;
  std::vector<ChartLevel>& levels_;
  std::vector<flow::Aggressor>& sides_;
};

// Gathers what advance() reports.
class UpdateCollector : public Listener {
 public:
  explicit UpdateCollector(ReplayUpdate& update) : update_(update) {}

  void connection(bool market, bool connected) override {
    update_.connections.push_back({market, connected});
    // A snapshot of the connection before a new one is no longer shown.
    if (market && connected) update_.snapshot.reset();
  }
  void trade(std::uint32_t index, flow::Aggressor) override {
    if (update_.trades_passed++ == 0) first_trade = index;
    last_trade = index;
  }
  void snapshot(const ShownSnapshot& shown) override { update_.snapshot = shown; }
  void company_info() override { update_.company_info_changed = true; }
  void band() override { update_.band_changed = true; }
  void session_started() override {
    update_.session_started = true;
    update_.snapshot.reset();
  }

  std::uint32_t first_trade = 0;
  std::uint32_t last_trade = 0;

 private:
  ReplayUpdate& update_;
};

Listener quiet;

// The records (in time order) from `from` to `to`, both included.
template <class T>
std::span<const T> between(const std::vector<T>& records, std::int64_t from, std::int64_t to) {
  const auto first = std::lower_bound(records.begin(), records.end(), from,
                                      [](const T& record, std::int64_t t) { return record.at_ms < t; });
  const auto last =
      std::upper_bound(first, records.end(), to, [](std::int64_t t, const T& record) { return t < record.at_ms; });
  return std::span<const T>(records).subspan(static_cast<std::size_t>(first - records.begin()),
                                             static_cast<std::size_t>(last - first));
}

}  // namespace

SymbolReplay::SymbolReplay(const ReplayFile& file, std::string_view symbol, ReplayOptions options)
    : file_(file), symbol_(symbol), options_(options) {
  empty_.symbol = symbol_;
  const Timeline* found = file_.timeline(symbol_);
  timeline_ = found ? found : &empty_;
  Cursor start;
  start.state.book = book::L2Book(symbol_);
  checkpoints_.push_back({start});
  index_from(0);
  cursor_ = checkpoints_.front().cursor;
}

void SymbolReplay::index_from(std::size_t checkpoint) {
  checkpoints_.resize(checkpoint + 1);
  Cursor c = checkpoints_.back().cursor;
  while (!chart_.empty() && chart_.back().at_ms > c.position) {
    chart_levels_.resize(chart_.back().first_level);
    chart_.pop_back();
  }
  IndexRecorder recorder(chart_, chart_levels_, sides_);
  Player player(*timeline_, file_.sessions(), options_.depth, recorder);
  const auto& steps = timeline_->steps;
  const std::int64_t every = std::max<std::int64_t>(options_.checkpoint_every_ms, 1);
  std::int64_t next_checkpoint = (std::max<std::int64_t>(c.position, 0) / every + 1) * every;
  std::size_t steps_at_checkpoint = c.next_step;
  while (c.next_step < steps.size()) {
    const std::int64_t t = steps[c.next_step].at_ms;
    std::optional<std::int64_t> checkpoint_at;
    if (t > next_checkpoint) {
      // Over a quiet stretch the checkpoint goes where the next step is, not many in a row.
      checkpoint_at = std::max(next_checkpoint, (t - 1) / every * every);
      next_checkpoint = *checkpoint_at + every;
    } else if (c.next_step - steps_at_checkpoint >= options_.checkpoint_every_steps &&
               t - 1 > checkpoints_.back().cursor.position) {
      checkpoint_at = t - 1;
    }
    if (checkpoint_at) {
      player.run_to(c, *checkpoint_at);
      checkpoints_.push_back({c});
      steps_at_checkpoint = c.next_step;
      continue;
    }
    player.run_to(c, t);
  }
  // The tick that shows the last change.
  const std::int64_t last = steps.empty() ? 0 : steps.back().at_ms;
  player.run_to(c, std::max(last + kTickMs, file_.duration_ms()));
  indexed_end_ms_ = file_.duration_ms();
}

void SymbolReplay::refresh() {
  if (timeline_ == &empty_) {
    if (const Timeline* found = file_.timeline(symbol_)) {
      timeline_ = found;
      checkpoints_.resize(1);
      chart_.clear();
      chart_levels_.clear();
    }
  }
  // Lines appended later may share the old end's millisecond: only checkpoints before it
  // stay.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < checkpoints_.size(); ++i) {
    if (checkpoints_[i].cursor.position < indexed_end_ms_) keep = i;
  }
  const std::int64_t position = cursor_.position;
  index_from(keep);
  cursor_ = checkpoints_.front().cursor;
  if (position >= 0) seek(position);
}

std::int64_t SymbolReplay::end_ms() const {
  return std::max(file_.duration_ms(), chart_.empty() ? 0 : chart_.back().at_ms);
}

ReplayUpdate SymbolReplay::advance(std::int64_t to_ms) {
  ReplayUpdate update;
  if (to_ms <= cursor_.position) return update;
  UpdateCollector collector(update);
  Player(*timeline_, file_.sessions(), options_.depth, collector).run_to(cursor_, to_ms);
  if (update.trades_passed > 0) {
    const std::size_t shown = std::min(update.trades_passed, kTapeRows);
    update.trades = std::span<const TapeTrade>(timeline_->trades).subspan(collector.last_trade + 1 - shown, shown);
    update.all_trades =
        std::span<const TapeTrade>(timeline_->trades).subspan(collector.first_trade, update.trades_passed);
  }
  return update;
}

void SymbolReplay::seek(std::int64_t ms) {
  ms = std::max<std::int64_t>(ms, -1);
  // The last checkpoint at or before ms.
  const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), ms,
                                      [](std::int64_t t, const Checkpoint& cp) { return t < cp.cursor.position; });
  const Checkpoint& from = *std::prev(after);
  if (cursor_.position > ms || cursor_.position < from.cursor.position) cursor_ = from.cursor;
  Player(*timeline_, file_.sessions(), options_.depth, quiet).run_to(cursor_, ms);
}

std::span<const flow::Aggressor> SymbolReplay::sides_of(std::span<const TapeTrade> trades) const {
  if (trades.empty()) return {};
  const auto first = static_cast<std::size_t>(trades.data() - timeline_->trades.data());
  return std::span<const flow::Aggressor>(sides_).subspan(first, trades.size());
}

flow::VolumeProfile SymbolReplay::profile() const {
  flow::VolumeProfile profile;
  const ReplayState& s = cursor_.state;
  if (s.connected_at_ms == kNever) return profile;
  const auto trades = between(timeline_->trades, s.connected_at_ms, cursor_.position);
  const auto sides = sides_of(trades);
  for (std::size_t i = 0; i < trades.size(); ++i) profile.add(trades[i].trade.price, trades[i].trade.size, sides[i]);
  return profile;
}

std::span<const TapeTrade> SymbolReplay::tape() const {
  const auto passed = between(timeline_->trades, std::numeric_limits<std::int64_t>::min(), cursor_.position);
  return passed.last(std::min(passed.size(), kTapeRows));
}

ChartHistory SymbolReplay::chart() const {
  ChartHistory history;
  history.levels = chart_levels_;
  const ReplayState& s = cursor_.state;
  if (s.connected_at_ms == kNever) return history;
  const std::int64_t position = cursor_.position;
  const std::int64_t from = std::max(s.connected_at_ms, position - kChartSpanMs + 1);
  history.snapshots = between(chart_, from, position);
  history.trades = between(timeline_->trades, from, position);
  return history;
}

std::optional<std::int64_t> SymbolReplay::next_trade_at_least(std::int64_t after_ms, std::int64_t min_size) const {
  for (const auto& trade : between(timeline_->trades, std::min(after_ms, kNever - 1) + 1, kNever)) {
    if (trade.trade.size >= min_size) return trade.at_ms;
  }
  return std::nullopt;
}

}  // namespace orvalis::replay
