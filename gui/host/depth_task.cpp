// The depth forwarding task: drains depth records into the book as they come and turns
// the book into at most one snapshot per 100 ms tick, so the page's render rate stays
// bounded however fast the relay sends.
#include <chrono>
#include <optional>
#include <variant>

#include "book_intake.hpp"
#include "depth_snapshot.hpp"
#include "forwarding_tasks.hpp"
#include "ladder_feed.hpp"
#include "record_loop.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

using orvalis::book::DepthUpdate;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTickPeriod{100};

// The statistics of the shown book. They carry on across the relay's reconnects (a brief
// drop does not wipe the session's figures), but a new connection's book before its first
// record is no market: it is shown with the last figures and fed to nothing.
class ShownStats {
 public:
  orvalis::metrics::MetricsSnapshot of(const orvalis::book::L2Book& book, const BookView& view) {
    if (book.update_count() > 0) last_ = tracker_.update(visible_size(view.bids), visible_size(view.asks), view.best_bid);
    return last_;
  }

 private:
  orvalis::metrics::MetricsTracker tracker_;
  orvalis::metrics::MetricsSnapshot last_;
};

// The visible levels, the statistics and the volume figures, as one event.
void emit_snapshot(AppHandle& app, const orvalis::book::L2Book& book, ShownStats& stats, std::size_t depth,
                   const LatestVolume& volume, ConnectionTape* tape) {
  BookView view = view_book(book, depth);
  if (tape) tape->show_book(view);
  const auto figures = stats.of(book, view);
  emit_event(app, make_depth_payload(std::move(view), figures, volume.total_volume.load(), volume.vwap.load()));
}

}  // namespace

boost::asio::awaitable<void> ws_depth_background(AppHandlePtr app, std::string symbol,
                                                 orvalis::async::Receiver<orvalis::ws_client::DepthRecord> rx,
                                                 orvalis::async::StopReceiver stop,
                                                 orvalis::async::WatchReceiver<std::size_t> depth,
                                                 std::shared_ptr<const LatestVolume> volume, ConnectionReporter report,
                                                 std::shared_ptr<TopOfBook> top, ConnectionTapePtr tape,
                                                 LadderLinks ladder_links) {
  orvalis::book::L2Book book(symbol);
  std::optional<LadderFeed> ladder;
  if (ladder_links.view) ladder.emplace(std::move(ladder_links.view), std::move(ladder_links.prints));
  ShownStats stats;
  std::uint64_t connection = 0;  // the relay connection the book belongs to, 1 for the first
  auto next_tick = Clock::now();  // the first tick is due at once
  bool dirty = false;
  bool unpublished = false;

  const auto apply = [&](orvalis::ws_client::DepthRecord record) {
    if (auto* update = std::get_if<DepthUpdate>(&record)) {
      if (ladder) {
        ladder->apply(book, std::move(*update));
      } else {
        (void)apply_to_book(book, std::move(*update));
      }
      dirty = true;
    } else {
      // A new relay connection: its relay sends a book of its own, and no row of the last
      // one may stay on screen beside it. A book that never took a record is that already.
      ++connection;
      if (book.update_count() > 0) {
        book = orvalis::book::L2Book(symbol);
        if (ladder) ladder->new_book(book);
        dirty = true;
      }
    }
    unpublished = true;
    return true;
  };
  // Called whenever no record waits: the trade task sees the book as applied so far.
  const auto tick = [&]() -> IdleWork {
    if (unpublished && top) top->publish(connection, {book.best_bid(), book.best_ask()});
    unpublished = false;
    const auto now = Clock::now();
    if (now < next_tick) return next_tick;
    // Ticks missed while busy are skipped: the next one stays on the 100 ms grid.
    next_tick += kTickPeriod * ((now - next_tick) / kTickPeriod + 1);
    const bool refresh = depth.poll_change() == orvalis::async::WatchReceiver<std::size_t>::Poll::Changed;
    if (refresh || dirty) {
      emit_snapshot(*app, book, stats, depth.borrow(), *volume, tape.get());
      dirty = false;
    }
    if (tape) tape->publish_venues(*app);
    if (ladder) ladder->tick(*app, book, connection, now);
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
