// The price ladder as the page receives it ("price-ladder"): the rows around the prices in
// view, with the exchanges behind each size.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/book.hpp"
#include "domain/price_ladder.hpp"
#include "events.hpp"
#include "price_ladder_link.hpp"

namespace orvalis_gui {

// Grid keys from `low` to `high`, both in.
struct LadderSpan {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// The page's rows in view with as many again above and below (at least kMinMargin), so a
// scroll shows rows already filled; at most kMaxRows in all. Before the page has named any
// (or for a range that is no range of prices), kDefaultRows around the middle of the touch,
// or around the one best price or the last trade's price; none without any of them.
inline constexpr std::int64_t kMinMargin = 20;
inline constexpr std::int64_t kMaxRows = 2000;
inline constexpr std::int64_t kDefaultRows = 100;
std::optional<LadderSpan> ladder_span(const PriceLadderView::State& view, std::optional<double> best_bid,
                                      std::optional<double> best_ask, std::optional<double> last_price);

PriceLadderPayload make_price_ladder_payload(const orvalis::ladder::PriceLadder& ladder,
                                             const orvalis::book::L2Book& book, std::optional<LadderSpan> span,
                                             std::vector<RefillPrintPayload> refill_prints);

}  // namespace orvalis_gui
