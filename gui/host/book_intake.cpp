/*
 * Applies a depth record to the book and logs the first time the book has to cut or refuse
 * something.
 */
#include "book_intake.hpp"

#include <utility>

#include "util/log.hpp"

namespace orvalis_gui {

orvalis::book::Applied apply_to_book(orvalis::book::L2Book& book, orvalis::book::DepthUpdate record) {
  const auto applied = book.apply(std::move(record));
  // The count is read after the apply, so 1 marks the first such record. Row refusals and cut
  // names share it: whichever comes first gets the only line.
  if (applied == orvalis::book::Applied::Whole || book.beyond_limits() != 1) return applied;
  const auto log = orvalis::log::get(orvalis::log::kGui);
  if (applied == orvalis::book::Applied::RowRefused) {
    log->warn("Depth book of {}: a side holds {} rows, rows at new positions are dropped; further ones are not logged",
              book.symbol(), book.limits().rows_per_side);
  } else {
    log->warn("Depth book of {}: an exchange name longer than {} bytes was cut; further ones are not logged",
              book.symbol(), book.limits().exchange_bytes);
  }
  return applied;
}

}  // namespace orvalis_gui
