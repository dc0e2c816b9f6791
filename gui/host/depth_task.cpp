// The depth forwarding task: drains depth records into the book as they come and turns
// the book into at most one snapshot per 100 ms tick, so the page's render rate stays
// bounded however fast the relay sends.
#include <chrono>

#include "book_intake.hpp"
#include "depth_snapshot.hpp"
#include "forwarding_tasks.hpp"
#include "record_loop.hpp"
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
  emit_event(app, make_depth_payload(std::move(view), stats, volume.total_volume.load(), volume.vwap.load()));
}

}  // namespace

boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, std::string symbol,
                                                 orvalis::async::Receiver<DepthUpdate> rx,
                                                 orvalis::async::StopReceiver stop,
                                                 orvalis::async::WatchReceiver<std::size_t> depth,
                                                 std::shared_ptr<const LatestVolume> volume, ConnectionReporter report,
                                                 std::shared_ptr<TopOfBook> top) {
  orvalis::book::L2Book book(std::move(symbol));
  orvalis::metrics::MetricsTracker metrics;
  auto next_tick = Clock::now();  // the first tick is due at once
  bool dirty = false;
  bool unpublished = false;

  const auto apply = [&](DepthUpdate record) {
    apply_to_book(book, std::move(record));
    dirty = true;
    unpublished = true;
    return true;
  };
  // Called whenever no record waits: the trade task sees the book as applied so far.
  const auto tick = [&]() -> IdleWork {
    if (unpublished && top) top->publish({book.best_bid(), book.best_ask()});
    unpublished = false;
    const auto now = Clock::now();
    if (now < next_tick) return next_tick;
    // Ticks missed while busy are skipped: the next one stays on the 100 ms grid.
    next_tick += kTickPeriod * ((now - next_tick) / kTickPeriod + 1);
    const bool refresh = depth.poll_change() == orvalis::async::WatchReceiver<std::size_t>::Poll::Changed;
    if (refresh || dirty) {
      emit_snapshot(*app, book, metrics, depth.borrow(), *volume);
      dirty = false;
    }
    return next_tick;
  };

  switch (co_await take_records(rx, stop, apply, tick)) {
    case RecordsEnd::StopRequested:
      orvalis::log::get(orvalis::log::kGui)->info("WS depth background task shutting down");
      break;
    case RecordsEnd::Closed:
      orvalis::log::get(orvalis::log::kGui)->info("WS depth stream ended");
      report(StreamEnded{});
      break;
    case RecordsEnd::SenderGone:
    case RecordsEnd::Done:
      break;
  }
}

}  // namespace orvalis_gui
