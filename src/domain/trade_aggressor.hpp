// Which side paid the spread in a trade: a buyer lifting the ask, a seller hitting the bid,
// or neither as far as the book can tell. Plain functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>

namespace orvalis::book {
class L2Book;
}

namespace orvalis::flow {

enum class Aggressor : std::uint8_t { Neutral = 0, Buy = 1, Sell = 2 };

// Classifies a trade against the best bid and ask of the book at the moment the trade is
// handled (the caller's book; trades and depth travel on separate channels, see
// docs/ARCHITECTURE.md for which moment that is).
//
// Prices are compared as the book groups them, to four decimals (book::price_key), so
// that 10.009999999 prints at an ask of 10.01 and a half-cent midpoint print stays
// between a one-cent bid and ask.
//
// - Buy: at or above the best ask, and above the best bid.
// - Sell: at or below the best bid, and below the best ask.
// - Neutral: anything else: strictly between the two, either side empty, or a price that
//   is not finite.
//
// In a normal book (bid below ask) the second half of each rule always holds. It matters
// when the book is locked or crossed (ask at or below bid, usually one side's quote not
// yet withdrawn): a print inside the overlap [ask, bid] both reaches the ask and reaches
// the bid, so the book cannot say who crossed and the trade is neutral; a print beyond
// the overlap is unambiguous and classified as usual.
Aggressor classify_trade(double price, std::optional<double> best_bid,
                         std::optional<double> best_ask) noexcept;

// The same against a whole book (its best_bid() and best_ask(): a scan of both sides).
Aggressor classify_trade(double price, const book::L2Book& book);

}  // namespace orvalis::flow
