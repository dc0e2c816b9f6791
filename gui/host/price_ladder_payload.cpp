/*
 * Chooses which stretch of the price grid the page gets, then fills it. ladder_span turns the
 * prices in view, or failing those the touch or the last trade, into a pair of grid keys;
 * make_price_ladder_payload joins the ladder's rows between those keys with the book's exchanges.
 */
#include "price_ladder_payload.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvalis_gui {
namespace {

using orvalis::ladder::grid_key;
using orvalis::ladder::grid_price;
using orvalis::ladder::key_moved;

// Grid rows from `low` to `high` (keys), roughly: exact on the grid.
std::int64_t rows_between(std::int64_t low, std::int64_t high) {
  // Below a dollar each key is a row, above it every hundredth: 9,900 to 10,500 gives 1 + 100 + 5
  // = 106.
  constexpr std::int64_t kOneDollar = 10'000;
  std::int64_t rows = 1;
  if (low < kOneDollar) rows += std::min(high, kOneDollar) - low;
  if (high > kOneDollar) rows += (high - std::max(low, kOneDollar)) / 100;
  return rows;
}

bool is_price(double price) { return std::isfinite(price) && price >= 0; }

LadderSpan around(std::int64_t key, std::int64_t rows) { return {key_moved(key, -rows / 2), key_moved(key, rows / 2)}; }

}  // namespace

std::optional<LadderSpan> ladder_span(const PriceLadderView::State& view, std::optional<double> best_bid,
                                      std::optional<double> best_ask, std::optional<double> last_price) {
  // An infinite high passes the test in set_price_ladder, so it is stopped here, before grid_key.
  if (view.range && is_price(view.range->first) && is_price(view.range->second) &&
      view.range->first <= view.range->second) {
    const std::int64_t low = grid_key(view.range->first);
    const std::int64_t high = grid_key(view.range->second);
    const std::int64_t shown = rows_between(low, high);
    // A margin as long as the view on both sides triples the rows, hence the third.
    if (shown <= kMaxRows / 3) {
      const std::int64_t margin = std::max(kMinMargin, shown);
      return LadderSpan{key_moved(low, -margin), key_moved(high, margin)};
    }
    // Too wide for full margins: the rows go around the middle price, and the view's edges may get
    // none.
    return around(grid_key((view.range->first + view.range->second) / 2), kMaxRows);
  }
  if (best_bid && best_ask) return around(grid_key((*best_bid + *best_ask) / 2), kDefaultRows);
  if (best_bid) return around(grid_key(*best_bid), kDefaultRows);
  if (best_ask) return around(grid_key(*best_ask), kDefaultRows);
  if (last_price) return around(grid_key(*last_price), kDefaultRows);
  return std::nullopt;
}

PriceLadderPayload make_price_ladder_payload(const orvalis::ladder::PriceLadder& ladder,
                                             const orvalis::book::L2Book& book, std::optional<LadderSpan> span,
                                             std::vector<RefillPrintPayload> refill_prints) {
  PriceLadderPayload payload;
  payload.best_bid = book.best_bid();
  payload.best_ask = book.best_ask();
  // Put on the grid as the rows are, so the touch can match a row's price.
  if (payload.best_bid) payload.best_bid = grid_price(grid_key(*payload.best_bid));
  if (payload.best_ask) payload.best_ask = grid_price(grid_key(*payload.best_ask));
  payload.last_price = ladder.last_price();
  payload.refill_prints = std::move(refill_prints);
  // Without a span the touch, last price and refill prints still go out, with no rows.
  if (!span) return payload;
  payload.low = grid_price(span->low);
  payload.high = grid_price(span->high);

  auto exchanges = orvalis::ladder::exchanges_between(book, span->low, span->high);  // highest first
  auto at = exchanges.begin();
  for (const auto& row : ladder.rows(span->low, span->high)) {
    PriceLadderRowPayload& out = payload.rows.emplace_back();
    out = {row.price, row.bid, row.ask, row.buy, row.sell, row.added, row.pulled, row.consumed, row.refill, {}, {}};
    // One pass serves both lists because rows and exchanges run from the highest price down; rows
    // in another order would miss their exchanges.
    const std::int64_t key = grid_key(row.price);
    while (at != exchanges.end() && at->key > key) ++at;
    if (at != exchanges.end() && at->key == key) {
      out.bid_exchanges = std::move(at->bid);
      out.ask_exchanges = std::move(at->ask);
    }
  }
  return payload;
}

}  // namespace orvalis_gui
