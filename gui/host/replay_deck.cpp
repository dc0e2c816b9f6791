#include "replay_deck.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>

#include "command_result.hpp"
#include "depth_snapshot.hpp"
#include "replay/symbol_replay.hpp"
#include "trade_path.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;
using orvalis::replay::SymbolReplay;
using orvalis::replay::TapeTrade;
using Clock = std::chrono::steady_clock;

// How often the transport moves the windows on while playing, and tells the pages where it
// stands.
constexpr std::chrono::milliseconds kTransportStep{50};
constexpr std::chrono::milliseconds kStatusEvery{100};
// "As fast as possible" (speed 0): a minute of the recording for each step of the transport.
constexpr std::int64_t kFastStepMs = 60000;

// A jump (a seek, a step of ten seconds) is one way to see the market again: the tape's
// rows and the chart's five minutes are sent whole.
ReplayViewPayload view_payload(const SymbolReplay& replay) {
  ReplayViewPayload view;
  view.position_ms = std::max<std::int64_t>(replay.position_ms(), 0);
  const auto tape = replay.tape();
  const auto sides = replay.sides_of(tape);
  view.tape.reserve(tape.size());
  for (std::size_t i = 0; i < tape.size(); ++i) {
    const auto& t = tape[i].trade;
    view.tape.push_back({t.time, t.price, t.size, t.exchange, std::string(side_name(sides[i]))});
  }
  const auto history = replay.chart();
  view.chart.snapshots.reserve(history.snapshots.size());
  for (const auto& s : history.snapshots) {
    ReplayChartSnapshot kept{s.at_ms, {}, {}, s.best_bid, s.best_ask};
    for (const auto& level : history.bids(s)) kept.bids.emplace_back(level.price, level.total_size);
    for (const auto& level : history.asks(s)) kept.asks.emplace_back(level.price, level.total_size);
    view.chart.snapshots.push_back(std::move(kept));
  }
  view.chart.trades.reserve(history.trades.size());
  for (const auto& t : history.trades) view.chart.trades.push_back({t.at_ms, t.trade.price, t.trade.size});
  // The tape ends with the newest trade before the position; it belongs to this session
  // only when it came after the session's connect.
  const auto connected_at = replay.state().connected_at_ms;
  if (!tape.empty() && connected_at != orvalis::replay::kNever && tape.back().at_ms >= connected_at) {
    view.chart.clock = ReplayClockTrade{tape.back().at_ms, tape.back().trade.time};
  }
  return view;
}

DepthUpdatePayload depth_payload(const orvalis::replay::ShownSnapshot& shown) {
  return make_depth_payload(shown.view, shown.stats, shown.total_volume, shown.vwap);
}

std::optional<CompanyInfoPayload> company_of(const orvalis::replay::ReplayState& state) {
  if (!state.company_info) return std::nullopt;
  return company_info_payload(*state.company_info);
}

// The company line as the page should show it: empty when the recording has none here.
CompanyInfoPayload company_line(const orvalis::replay::ReplayState& state) {
  return company_of(state).value_or(CompanyInfoPayload{});
}

DepthUpdatePayload empty_book(const SymbolReplay& replay) {
  return make_depth_payload(orvalis::book::view_book(orvalis::book::L2Book(replay.symbol()), replay.depth()),
                            orvalis::metrics::MetricsSnapshot{}, 0.0, 0.0);
}

}  // namespace

// One window of the deck: its page, its symbol's replay, and the path of the trades it is
// shown (the session's volume profile, the tape, a copy of the trader's alerts).
struct ReplayDeck::Window {
  AppHandlePtr app;
  std::string symbol;
  std::unique_ptr<SymbolReplay> replay;
  TradePath trades;
};

std::variant<std::shared_ptr<ReplayDeck>, std::string> ReplayDeck::open(const std::string& path,
                                                                       asio::any_io_executor executor,
                                                                       Options options) {
  auto opened = orvalis::replay::ReplayFile::open(path);
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto file = std::move(std::get<std::unique_ptr<orvalis::replay::ReplayFile>>(opened));
  const auto log = orvalis::log::get(orvalis::log::kGui);
  log->info("Replaying {}: {} lines, {} symbols, {} ms", path, file->lines(), file->symbols().size(),
            file->duration_ms());
  if (file->malformed_lines() > 0) {
    log->warn("{}: {} lines could not be read and were skipped, the first at {}", path, file->malformed_lines(),
              file->first_malformed());
  }
  return std::shared_ptr<ReplayDeck>(new ReplayDeck(std::move(file), std::move(executor), std::move(options)));
}

ReplayDeck::ReplayDeck(std::unique_ptr<orvalis::replay::ReplayFile> file, asio::any_io_executor executor,
                       Options options)
    : file_(std::move(file)),
      opened_symbols_(file_->symbols()),
      strand_(asio::make_strand(std::move(executor))),
      options_(std::move(options)) {}

ReplayDeck::Window* ReplayDeck::find(const AppHandle* app) {
  for (auto& window : windows_) {
    if (window->app.get() == app) return window.get();
  }
  return nullptr;
}

// Every call from outside runs as a coroutine of the deck on its strand. (Each is a member
// coroutine, not a lambda: co_spawn keeps a lambda by reference, which would not outlive the
// caller's frame.)
asio::awaitable<std::vector<std::string>> ReplayDeck::symbols() {
  co_return co_await asio::co_spawn(strand_, symbols_here(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::vector<std::string>> ReplayDeck::symbols_here([[maybe_unused]] Self self) {
  co_return file_->symbols();
}

asio::awaitable<void> ReplayDeck::attach(AppHandlePtr app, std::string symbol, std::size_t depth) {
  co_await asio::co_spawn(strand_, attach_here(shared_from_this(), std::move(app), std::move(symbol), depth),
                          asio::use_awaitable);
}

asio::awaitable<void> ReplayDeck::attach_here([[maybe_unused]] Self self, AppHandlePtr app, std::string symbol,
                                              std::size_t depth) {
  auto replay = std::make_unique<SymbolReplay>(*file_, symbol, orvalis::replay::ReplayOptions{.depth = depth});
  auto window = std::make_unique<Window>(app, symbol, std::move(replay), TradePath(app, symbol, options_.trade_sides));
  Window& added = *window;
  windows_.push_back(std::move(window));
  send_info(added);
  added.replay->seek(position_);
  show_position(added);
  emit_event(*app, ReplayStatusPayload{position_, file_->duration_ms(), playing_, speed_});
  co_return;
}

asio::awaitable<void> ReplayDeck::detach(const AppHandle* app) {
  co_await asio::co_spawn(strand_, detach_here(shared_from_this(), app), asio::use_awaitable);
}

asio::awaitable<void> ReplayDeck::detach_here([[maybe_unused]] Self self, const AppHandle* app) {
  std::erase_if(windows_, [app](const auto& window) { return window->app.get() == app; });
  if (windows_.empty()) playing_ = false;
  co_return;
}

void ReplayDeck::leave(AppHandlePtr app) {
  asio::co_spawn(strand_, leave_here(shared_from_this(), std::move(app)), asio::detached);
}

asio::awaitable<void> ReplayDeck::leave_here(Self self, AppHandlePtr app) { co_await detach_here(self, app.get()); }

asio::awaitable<void> ReplayDeck::set_depth(const AppHandle* app, std::size_t depth) {
  co_await asio::co_spawn(strand_, set_depth_here(shared_from_this(), app, depth), asio::use_awaitable);
}

asio::awaitable<void> ReplayDeck::set_depth_here([[maybe_unused]] Self self, const AppHandle* app, std::size_t depth) {
  Window* window = find(app);
  if (window == nullptr || window->replay->depth() == depth) co_return;
  window->replay = std::make_unique<SymbolReplay>(*file_, window->symbol, orvalis::replay::ReplayOptions{.depth = depth});
  window->replay->seek(position_);
  show_position(*window);
}

asio::awaitable<ReplayWindowState> ReplayDeck::window_state(const AppHandle* app) {
  co_return co_await asio::co_spawn(strand_, window_state_here(shared_from_this(), app), asio::use_awaitable);
}

asio::awaitable<ReplayWindowState> ReplayDeck::window_state_here([[maybe_unused]] Self self, const AppHandle* app) {
  const Window* window = find(app);
  if (window == nullptr) co_return ReplayWindowState{};
  const auto& state = window->replay->state();
  co_return ReplayWindowState{state.connected, company_of(state)};
}

void ReplayDeck::send_info(Window& window) {
  ReplayInfoPayload info;
  info.file = file_->path();
  info.symbol = window.symbol;
  info.symbols = file_->symbols();
  info.duration_ms = file_->duration_ms();
  for (const auto& session : file_->sessions()) info.sessions.push_back({session.at_ms, session.started});
  info.malformed_lines = file_->malformed_lines();
  emit_event(*window.app, info);
}

// The page shown afresh at the position: the connection first (it starts the chart's
// history over), then the tape and the chart's five minutes, then what the live tasks keep
// sending.
void ReplayDeck::show_position(Window& window) {
  const SymbolReplay& replay = *window.replay;
  const auto& state = replay.state();
  AppHandle& app = *window.app;
  emit_event(app, ConnectionStatusPayload{state.connected, window.symbol, options_.ibkr_rows});
  emit_event(app, view_payload(replay));
  emit_event(app, company_line(state));
  emit_event(app, LuldConnectionStatusPayload{state.luld_connected});
  if (state.band) emit_event(app, luld_update_payload(*state.band));
  emit_event(app, state.snapshot ? depth_payload(*state.snapshot) : empty_book(replay));
  window.trades.show_profile(replay.profile());
  // The alerts as the trader has them now, armed or not, watch what plays from here.
  if (options_.alerts) window.trades.watch_alert_copy(options_.alerts->service().alerts());
}

void ReplayDeck::play_to(std::int64_t position) {
  position_ = position;
  for (auto& window : windows_) {
    const auto update = window->replay->advance(position);
    AppHandle& app = *window->app;
    const auto& state = window->replay->state();
    for (const auto& change : update.connections) {
      if (change.market) {
        emit_event(app, ConnectionStatusPayload{change.connected, window->symbol, options_.ibkr_rows});
        if (change.connected) window->trades.restart_profile();
      } else {
        emit_event(app, LuldConnectionStatusPayload{change.connected});
      }
    }
    if (update.company_info_changed) emit_event(app, company_line(state));
    // A session without this symbol (yet): the page shows a book and a profile that are empty.
    if (update.session_started) {
      window->trades.restart_profile();
      window->trades.send_profile();
      if (!update.snapshot) emit_event(app, empty_book(*window->replay));
    }
    if (update.band_changed && state.band) emit_event(app, luld_update_payload(*state.band));
    const auto all_sides = window->replay->sides_of(update.all_trades);
    for (std::size_t i = 0; i < update.all_trades.size(); ++i) {
      const TapeTrade& trade = update.all_trades[i];
      // The profile is the connection's: a connect within the stretch starts it over. The
      // tape shows the last rows of a long stretch only.
      window->trades.take(trade.trade, all_sides[i],
                          {.profile = trade.at_ms >= state.connected_at_ms,
                           .tape = i + update.trades.size() >= update.all_trades.size()});
    }
    if (update.snapshot) emit_event(app, depth_payload(*update.snapshot));
    window->trades.publish_profile();
  }
}

void ReplayDeck::seek_all(std::int64_t position) {
  position_ = std::clamp<std::int64_t>(position, 0, file_->duration_ms());
  for (auto& window : windows_) {
    window->replay->seek(position_);
    show_position(*window);
  }
}

void ReplayDeck::send_status() {
  const ReplayStatusPayload status{position_, file_->duration_ms(), playing_, speed_};
  for (auto& window : windows_) emit_event(*window->app, status);
}

asio::awaitable<std::optional<std::string>> ReplayDeck::control(const AppHandle* app, ReplayControl control) {
  co_return co_await asio::co_spawn(strand_, control_here(shared_from_this(), app, std::move(control)),
                                    asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> ReplayDeck::control_here(Self self, const AppHandle* app,
                                                                     ReplayControl control) {
  const std::string& action = control.action;
  if (action == "play") {
    if (position_ >= file_->duration_ms()) seek_all(0);  // from the start again
    playing_ = true;
    if (!transport_running_) {
      transport_running_ = true;
      asio::co_spawn(strand_, run_transport(self), asio::detached);
    }
  } else if (action == "pause") {
    playing_ = false;
  } else if (action == "seek") {
    if (!control.ms) co_return invalid_args("replay_control", "ms", "a seek needs a position");
    seek_all(*control.ms);
  } else if (action == "speed") {
    if (!control.speed || !std::isfinite(*control.speed) || *control.speed < 0) {
      co_return invalid_args("replay_control", "speed", "expected 0 (as fast as possible) or a positive number");
    }
    speed_ = *control.speed;
  } else if (action == "next_large") {
    Window* window = find(app);
    const std::int64_t size = static_cast<std::int64_t>(std::max<std::uint64_t>(options_.large_print, 1));
    const auto next = window ? window->replay->next_trade_at_least(position_, size) : std::nullopt;
    if (!next) co_return "No trade of " + std::to_string(size) + " shares or more after this point";
    seek_all(*next);
  } else if (action == "reload") {
    auto grown = file_->extend();
    if (auto* error = std::get_if<std::string>(&grown)) co_return *error;
    for (auto& window : windows_) {
      window->replay->refresh();
      send_info(*window);
    }
  } else {
    co_return invalid_args("replay_control", "action",
                           "expected play, pause, seek, speed, next_large or reload");
  }
  send_status();
  co_return std::nullopt;
}

// While playing: the position moves with the wall clock times the speed (or a minute of the
// recording a step, as fast as possible), every window follows it, and the pages hear where
// it stands every 100 ms. At the end it pauses.
asio::awaitable<void> ReplayDeck::run_transport([[maybe_unused]] Self self) {
  asio::steady_timer timer(strand_);
  auto last = Clock::now();
  auto next_status = last;
  double carried_ms = 0.0;  // the part of a millisecond not yet played
  while (playing_ && !windows_.empty()) {
    timer.expires_after(kTransportStep);
    co_await timer.async_wait(asio::use_awaitable);
    if (!playing_) break;
    const auto now = Clock::now();
    const double elapsed_ms = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    std::int64_t step = kFastStepMs;
    if (speed_ != 0) {
      carried_ms += elapsed_ms * speed_;
      step = static_cast<std::int64_t>(carried_ms);
      carried_ms -= static_cast<double>(step);
    }
    const std::int64_t end = file_->duration_ms();
    play_to(std::min(end, position_ + step));
    if (position_ >= end) playing_ = false;
    if (!playing_ || now >= next_status) {
      send_status();
      next_status = now + kStatusEvery;
    }
  }
  transport_running_ = false;
}

}  // namespace orvalis_gui
