// The depth forwarding task: drains depth records into the book as they come and turns
// the book into at most one snapshot per 100 ms tick, so the page's render rate stays
// bounded however fast the relay sends.
#include <chrono>

#include "depth_snapshot.hpp"
#include "forwarding_tasks.hpp"
#include "log.hpp"
#include "task_wait.hpp"

namespace orvalis_gui {
namespace {

using orvalis::book::DepthUpdate;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTickPeriod{100};

boost::asio::awaitable<void> emit_snapshot(AppHandle& app, AppState& state) {
  std::size_t depth = 0;
  {
    auto guard = co_await state.depth.lock();
    depth = *guard;
  }
  BookView view;
  {
    auto book = co_await state.book.lock();
    view = view_book(*book, depth);
  }
  orvalis::metrics::MetricsSnapshot stats;
  {
    auto metrics = co_await state.metrics.lock();
    stats = metrics->update(visible_size(view.bids), visible_size(view.asks), view.best_bid);
  }
  double total_volume = 0.0;
  double vwap = 0.0;
  {
    auto guard = co_await state.total_volume.lock();
    total_volume = *guard;
  }
  {
    auto guard = co_await state.vwap.lock();
    vwap = *guard;
  }
  app.emit(kDepthUpdateEvent, to_json(make_depth_payload(std::move(view), stats, total_volume, vwap)));
}

boost::asio::awaitable<void> report_stream_end(AppHandle& app, AppState& state) {
  orvalis::log::get(orvalis::log::kGui)->info("WS depth stream ended");
  ConnectionStatusPayload status;
  {
    auto connected = co_await state.connected.lock();
    *connected = false;
  }
  {
    auto symbol = co_await state.symbol.lock();
    status.symbol = *symbol;
  }
  {
    auto rows = co_await state.ibkr_rows.lock();
    status.ibkr_rows = *rows;
  }
  app.emit(kConnectionStatusEvent, to_json(status));
}

}  // namespace

boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, AppStatePtr state,
                                                 orvalis::async::Receiver<DepthUpdate> rx,
                                                 StopReceiver stop) {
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
      case orvalis::async::Receiver<DepthUpdate>::Poll::Value: {
        auto book = co_await state->book.lock();
        book->apply(std::move(*record));
        dirty = true;
        continue;
      }
      case orvalis::async::Receiver<DepthUpdate>::Poll::Closed:
        co_await report_stream_end(*app, *state);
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
        co_await emit_snapshot(*app, *state);
        dirty = false;
      }
      continue;
    }

    timer.expires_at(next_tick);
    co_await wait_for_input(stop_wake, rx, timer);
  }
}

}  // namespace orvalis_gui
