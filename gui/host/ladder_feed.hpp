// The price ladder of a connection's book, kept by the depth task while the page shows it:
// each depth record weighed against the row it replaces, the trade task's prints taken at
// each tick, and the rows in view sent as one "price-ladder" per tick while anything in them
// may have changed. Hidden, it weighs no depth record and sends nothing, but still counts
// the traded volume; shown again, it starts from the book as it is. Not thread-safe: the
// depth task owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app_handle.hpp"
#include "domain/book.hpp"
#include "domain/price_ladder.hpp"
#include "price_ladder_link.hpp"

namespace orvalis_gui {

class LadderFeed {
 public:
  LadderFeed(std::shared_ptr<const PriceLadderView> view, std::shared_ptr<LadderPrints> prints);

  // Applies `record` to `book` (apply_to_book), weighing it while shown.
  void apply(orvalis::book::L2Book& book, orvalis::book::DepthUpdate record);
  // The book was replaced by a new connection's.
  void new_book(const orvalis::book::L2Book& book);
  // The 100 ms tick: prints of relay connection `connection` taken, the interval closed at
  // `now`, and the event sent when shown and something may have changed.
  void tick(AppHandle& app, const orvalis::book::L2Book& book, std::uint64_t connection,
            std::chrono::steady_clock::time_point now);

 private:
  std::shared_ptr<const PriceLadderView> view_;
  std::shared_ptr<LadderPrints> prints_;
  orvalis::ladder::PriceLadder ladder_;
  std::vector<LadderTrade> taken_;
  bool shown_ = false;
  std::uint64_t version_ = 0;
  bool changed_ = false;  // since the last event: a record weighed, the view changed
};

}  // namespace orvalis_gui
