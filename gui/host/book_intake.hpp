// A depth record into a connection's book, with the one log line of a book that meets its
// limits.
#pragma once

#include "domain/book.hpp"

namespace orvalis_gui {

// Applies `record` to `book`, and says how. The first record the book cuts or refuses is
// logged as a WARN; the rest of that book's life is not, so a hostile relay cannot flood the log.
orvalis::book::Applied apply_to_book(orvalis::book::L2Book& book, orvalis::book::DepthUpdate record);

}  // namespace orvalis_gui
