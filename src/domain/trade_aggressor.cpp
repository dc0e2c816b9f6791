/*
 * Decides a trade's side by comparing integer price keys of the trade and the best quotes; the
 * book overload only fetches those quotes.
 */
#include "domain/trade_aggressor.hpp"

#include <cmath>

#include "domain/book.hpp"

namespace orvalis::flow {

Aggressor classify_trade(double price, std::optional<double> best_bid,
                         std::optional<double> best_ask) noexcept {
  if (!best_bid || !best_ask || !std::isfinite(price)) return Aggressor::Neutral;
  const std::int64_t trade = book::price_key(price);
  const bool reaches_ask = trade >= book::price_key(*best_ask);
  const bool reaches_bid = trade <= book::price_key(*best_bid);
  // With bid 10.02 and ask 10.00, a trade at 10.01 reaches both and ends Neutral, while 10.03
  // reaches only the ask and is a Buy.
  if (reaches_ask && !reaches_bid) return Aggressor::Buy;
  if (reaches_bid && !reaches_ask) return Aggressor::Sell;
  return Aggressor::Neutral;
}

Aggressor classify_trade(double price, const book::L2Book& book) {
  return classify_trade(price, book.best_bid(), book.best_ask());
}

}  // namespace orvalis::flow
