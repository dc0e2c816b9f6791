/*
 * Keeps a price ladder in step with a depth book and turns it into at most one event per tick.
 * Depth records reach the book through apply, which also tells the ladder what each row changed
 * from and to; tick then adds the prints, closes the interval and builds the payload. The shown
 * state is read from the view only in tick, so a switch by the page takes effect at the next tick.
 */
#include "ladder_feed.hpp"

#include <algorithm>
#include <utility>

#include "book_intake.hpp"
#include "events.hpp"
#include "price_ladder_payload.hpp"

namespace orvalis_gui {

using orvalis::ladder::RowState;

LadderFeed::LadderFeed(std::shared_ptr<const PriceLadderView> view, std::shared_ptr<LadderPrints> prints)
    : view_(std::move(view)), prints_(std::move(prints)) {}

void LadderFeed::apply(orvalis::book::L2Book& book, orvalis::book::DepthUpdate record) {
  if (!shown_) {
    (void)apply_to_book(book, std::move(record));
    return;
  }
  const auto& rows = record.side == orvalis::book::Side::Bid ? book.bids() : book.asks();
  // Copied before the book changes; a position the book lacks leaves it empty. A row going from
  // 500 to 300 shares at one price gives before {price, 500} and after {price, 300}.
  RowState before;
  if (const auto at = rows.find(record.position); at != rows.end()) before = {at->second.price, at->second.size};
  const auto side = record.side;
  // An update to size 0 counts as a delete, so the ladder sees an empty row.
  const bool deleted = record.operation == orvalis::book::DepthOperation::Delete || record.size == 0;
  const RowState after = deleted ? RowState{} : RowState{record.price, record.size};
  // A refused row must not reach the ladder, or the two would drift apart.
  if (apply_to_book(book, std::move(record)) == orvalis::book::Applied::RowRefused) return;
  ladder_.on_depth(side, before, after);
  changed_ = true;
}

void LadderFeed::new_book(const orvalis::book::L2Book& book) {
  if (!shown_) return;
  ladder_.reset_book(book);
  changed_ = true;
}

void LadderFeed::tick(AppHandle& app, const orvalis::book::L2Book& book, std::uint64_t connection,
                      std::chrono::steady_clock::time_point now) {
  const PriceLadderView::State view = view_->read();
  if (view.shown != shown_) {
    shown_ = view.shown;
    // Records applied while hidden were not weighed, so the old rows cannot be continued.
    if (shown_) ladder_.reset_book(book);
  }
  if (view.version != version_) {
    version_ = view.version;
    changed_ = true;
  }
  if (prints_) prints_->take(taken_);
  // Prints of another connection than the book's own are left out, as the side was.
  std::erase_if(taken_, [connection](const LadderTrade& trade) { return trade.connection != connection; });
  // Before close_interval, so that these prints belong to the interval it closes.
  for (const LadderTrade& trade : taken_) ladder_.on_trade(trade.print);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::vector<std::uint64_t> hidden = ladder_.close_interval(now_ms);
  if (!shown_) return;
  if (!changed_ && taken_.empty() && !ladder_.window_holds_changes()) return;
  changed_ = false;

  std::vector<RefillPrintPayload> refills;
  for (const std::uint64_t id : hidden) {
    // The binary search needs taken_ ascending by print id; erase_if keeps the order. An id not
    // found is skipped.
    const auto trade = std::lower_bound(taken_.begin(), taken_.end(), id,
                                        [](const LadderTrade& t, std::uint64_t wanted) { return t.print.id < wanted; });
    if (trade == taken_.end() || trade->print.id != id) continue;
    refills.push_back({trade->time, trade->print.price, trade->print.size, trade->exchange});
  }
  const auto span = ladder_span(view, book.best_bid(), book.best_ask(), ladder_.last_price());
  emit_event(app, make_price_ladder_payload(ladder_, book, span, std::move(refills)));
}

}  // namespace orvalis_gui
