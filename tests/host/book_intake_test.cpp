// A connection's book meeting its limits: one WARN line for the life of the book.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.hpp"
#include "market/book_intake.hpp"

namespace orvalis_gui {
namespace {

using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;

// Price, size and side are fixed; only the position and the exchange name decide whether a limit
// is met.
DepthUpdate bid(std::int32_t position, std::string exchange = "NSDQ") {
  return DepthUpdate{position, DepthOperation::Insert, Side::Bid, 10.0, 100, std::move(exchange)};
}

std::size_t warnings(const orvalis::testing::LogCapture& log) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.level == spdlog::level::warn;
  return n;
}

TEST(BookIntake, TheFirstCutOrRefusalOfABookIsLoggedOnceAndNamesWhat) {
  orvalis::testing::LogCapture log;
  L2Book book("ABAT");
  const auto rows = static_cast<std::int32_t>(orvalis::book::kMaxRowsPerSide);
  // Fills the side exactly to its limit, which must not warn yet.
  for (std::int32_t i = 0; i < rows; ++i) apply_to_book(book, bid(i));
  EXPECT_EQ(warnings(log), 0u) << log.dump();

  // Fifty rows beyond the limit, then one oversized name, give the 51 counted below. The name is a
  // different kind of breach, yet it adds no second line.
  for (std::int32_t i = 0; i < 50; ++i) apply_to_book(book, bid(rows + i));
  apply_to_book(book, bid(0, std::string(100'000, 'X')));
  EXPECT_EQ(book.beyond_limits(), 51u);
  ASSERT_EQ(warnings(log), 1u) << log.dump();
  EXPECT_EQ(log.lines().back().text,
            "Depth book of ABAT: a side holds 10000 rows, rows at new positions are dropped; further ones are not "
            "logged");

  // The next connection's book starts afresh.
  L2Book next("ABAT");
  // Here the name comes first, so the line speaks of the cut. The second long name stays silent,
  // and the total goes from 1 to 2.
  apply_to_book(next, bid(0, std::string(100'000, 'X')));
  apply_to_book(next, bid(1, std::string(100'000, 'X')));
  ASSERT_EQ(warnings(log), 2u) << log.dump();
  EXPECT_EQ(log.lines().back().text,
            "Depth book of ABAT: an exchange name longer than 64 bytes was cut; further ones are not logged");
}

}  // namespace
}  // namespace orvalis_gui
