// The depth forwarding task: drains depth records into the book as they come and turns
// the book into at most one snapshot per 100 ms tick, so the page's render rate stays
// bounded however fast the relay sends.
#include <chrono>

#include "depth_snapshot.hpp"
#include "forwarding_tasks.hpp"
#include "task_wait.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

using orvalis::book::DepthUpdate;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTickPeriod{100};

// The visible levels, the statistics fed with them and the volume figures, as one event.
void emit_snapshot(AppHandle& app, const orvalis::book::L2Book& book, orvalis::metrics::MetricsTracker& metrics,
                   std::size_t depth, const LatestVolume& volume) {
  BookView view = view_book(book, depth);
  const auto stats = metrics.update(visible_size(view.bids), visible_size(view.asks), view.best_bid);
  app.emit(kDepthUpdateEvent, to_json(make_depth_payload(std::move(view), stats, volume.total_volume.load(),
                                                         volume.vwap.load())));
}

void report_stream_end(AppHandle& app, AppState& state) {
  orvalis::log::get(orvalis::log::kGui)->info("WS depth stream ended");
  const auto status = state.values.with([](HostValues& v) {
    v.connected = false;
    return ConnectionStatusPayload{false, v.symbol, v.ibkr_rows};
  });
  app.emit(kConnectionStatusEvent, to_json(status));
}

}  // namespace

boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                                 orvalis::async::Receiver<DepthUpdate> rx, StopReceiver stop,
                                                 std::shared_ptr<const LatestVolume> volume) {
  orvalis::book::L2Book book(std::move(symbol));
  orvalis::metrics::MetricsTracker metrics;
  StopReceiver stop_wake = stop;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto next_tick = Clock::now();  // the first tick is due at once
  bool dirty = false;

  for (;;) {
    switch (take_stop_change(stop)) {
      case StopCheck::StopRequested:
        orvalis::log::get(orvalis::log::kGui)->info("WS depth background task shutting down");
        co_return;
      case StopCheck::SenderGone:
        co_return;
      case StopCheck::Continue:
        continue;
      case StopCheck::None:
        break;
    }

    std::optional<DepthUpdate> record;
    switch (rx.try_recv(record)) {
      case orvalis::async::Receiver<DepthUpdate>::Poll::Value:
        book.apply(std::move(*record));
        dirty = true;
        continue;
      case orvalis::async::Receiver<DepthUpdate>::Poll::Closed:
        report_stream_end(*app, *state);
        co_return;
      case orvalis::async::Receiver<DepthUpdate>::Poll::Empty:
        break;
    }

    const auto now = Clock::now();
    if (now >= next_tick) {
      // Ticks missed while busy are skipped: the next one stays on the 100 ms grid.
      next_tick += kTickPeriod * ((now - next_tick) / kTickPeriod + 1);
      const bool refresh = state->refresh_requested.exchange(false);
      if (refresh || dirty) {
        const std::size_t depth = state->values.with([](const HostValues& v) { return v.depth; });
        emit_snapshot(*app, book, metrics, depth, *volume);
        dirty = false;
      }
      continue;
    }

    timer.expires_at(next_tick);
    co_await wait_for_input(stop_wake, rx, timer);
  }
}

}  // namespace orvalis_gui
