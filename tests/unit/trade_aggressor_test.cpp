/*
 * Checks that classify_trade calls a print Buy at or above the ask, Sell at or below the bid, and
 * Neutral when it lies between them, reaches both, or lacks a quote on either side. The tables
 * pass bid and ask directly, and one parameterized test runs them all. The last test goes through
 * an L2Book instead: depth records are applied step by step to one book, and the print is
 * classified against whatever touch they leave. Its steps build on each other, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "domain/book.hpp"
#include "domain/trade_aggressor.hpp"

namespace orvalis::flow {

// gtest finds this through the namespace of Aggressor, so it has to stay in orvalis::flow itself:
// argument-dependent lookup does not see into the unnamed namespace below. A value outside the
// three enumerators falls past the switch and prints as its number.
void PrintTo(Aggressor side, std::ostream* os) {
  switch (side) {
    case Aggressor::Buy: *os << "Buy"; return;
    case Aggressor::Sell: *os << "Sell"; return;
    case Aggressor::Neutral: *os << "Neutral"; return;
  }
  *os << "Aggressor(" << static_cast<int>(side) << ")";
}

namespace {

using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;

// Stands for a side of the book without a quote, which is something other than a price of 0.
constexpr std::optional<double> kEmpty = std::nullopt;

// One print against one pair of quotes. name turns into the gtest suffix, so it must be unique
// within its table and hold only letters and digits.
struct ClassifyCase {
  const char* name;
  std::optional<double> bid;
  std::optional<double> ask;
  double price;
  Aggressor expected;
};

class ClassifyTrade : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTrade, ByTheTouchAtTheBooksPrecision) {
  const ClassifyCase& c = GetParam();
  // classify_trade takes the price first, whereas the rows list bid and ask before it. All three
  // are doubles at heart, so a swapped order would still compile.
  EXPECT_EQ(classify_trade(c.price, c.bid, c.ask), c.expected);
}

// The precision is four decimals at every price here, not cents: 10.0001 is one step above the bid
// of 10.00 and already counts as inside. Reaching the touch is enough for a side, and so is going
// through it, as 10.05 and 9.90 do.
INSTANTIATE_TEST_SUITE_P(
    NormalBook, ClassifyTrade,
    ::testing::Values(ClassifyCase{"AtTheAsk", 10.00, 10.01, 10.01, Aggressor::Buy},
                      ClassifyCase{"AboveTheAsk", 10.00, 10.01, 10.05, Aggressor::Buy},
                      ClassifyCase{"AtTheBid", 10.00, 10.01, 10.00, Aggressor::Sell},
                      ClassifyCase{"BelowTheBid", 10.00, 10.01, 9.90, Aggressor::Sell},
                      ClassifyCase{"MidpointHalfCent", 10.00, 10.01, 10.005, Aggressor::Neutral},
                      ClassifyCase{"OneHundredthOfACentInside", 10.00, 10.01, 10.0001,
                                   Aggressor::Neutral},
                      ClassifyCase{"BetweenWideQuotes", 10.00, 10.10, 10.05, Aggressor::Neutral},
                      ClassifyCase{"SubDollarAtAsk", 0.5012, 0.5013, 0.5013, Aggressor::Buy},
                      ClassifyCase{"SubDollarInside", 0.5012, 0.5014, 0.5013, Aggressor::Neutral}),
    [](const auto& info) { return std::string(info.param.name); });

// Binary noise below the fourth decimal does not move a print off the touch.
INSTANTIATE_TEST_SUITE_P(
    FloatNoise, ClassifyTrade,
    ::testing::Values(
        ClassifyCase{"JustAboveTheAsk", 10.00, 10.01, 10.010000001, Aggressor::Buy},
        ClassifyCase{"JustBelowTheAsk", 10.00, 10.01, 10.009999999, Aggressor::Buy},
        ClassifyCase{"JustAboveTheBid", 10.00, 10.01, 10.000000001, Aggressor::Sell},
        ClassifyCase{"JustBelowTheBid", 10.00, 10.01, 9.999999999, Aggressor::Sell},
        // 0.1 + 0.2 is 0.30000000000000004: a plain comparison would put 0.3 below it.
        ClassifyCase{"SummedAsk", 0.29, 0.1 + 0.2, 0.3, Aggressor::Buy},
        ClassifyCase{"SummedPrint", 0.3, 0.31, 0.1 + 0.2, Aggressor::Sell},
        ClassifyCase{"NaNPrice", 10.00, 10.01, std::numeric_limits<double>::quiet_NaN(),
                     Aggressor::Neutral},
        ClassifyCase{"InfinitePrice", 10.00, 10.01, std::numeric_limits<double>::infinity(),
                     Aggressor::Neutral}),
    [](const auto& info) { return std::string(info.param.name); });

// One quote alone decides nothing. Even 10.50 over a bid of 10.00 stays Neutral, since without an
// ask there is no telling whether it reached one.
INSTANTIATE_TEST_SUITE_P(
    EmptySides, ClassifyTrade,
    ::testing::Values(ClassifyCase{"BothEmpty", kEmpty, kEmpty, 10.00, Aggressor::Neutral},
                      ClassifyCase{"NoAsksAtBid", 10.00, kEmpty, 10.00, Aggressor::Neutral},
                      ClassifyCase{"NoAsksAboveBid", 10.00, kEmpty, 10.50, Aggressor::Neutral},
                      ClassifyCase{"NoBidsAtAsk", kEmpty, 10.01, 10.01, Aggressor::Neutral},
                      ClassifyCase{"NoBidsBelowAsk", kEmpty, 10.01, 9.50, Aggressor::Neutral}),
    [](const auto& info) { return std::string(info.param.name); });

// Ask at or below bid: prints inside [ask, bid] reach both sides and stay neutral.
INSTANTIATE_TEST_SUITE_P(
    LockedAndCrossed, ClassifyTrade,
    ::testing::Values(
        ClassifyCase{"LockedAtTheLock", 10.01, 10.01, 10.01, Aggressor::Neutral},
        ClassifyCase{"LockedAbove", 10.01, 10.01, 10.02, Aggressor::Buy},
        ClassifyCase{"LockedBelow", 10.01, 10.01, 10.00, Aggressor::Sell},
        ClassifyCase{"LockedByNoise", 10.01, 10.010000001, 10.01, Aggressor::Neutral},
        ClassifyCase{"CrossedInside", 10.02, 10.00, 10.01, Aggressor::Neutral},
        ClassifyCase{"CrossedAtTheAsk", 10.02, 10.00, 10.00, Aggressor::Neutral},
        ClassifyCase{"CrossedAtTheBid", 10.02, 10.00, 10.02, Aggressor::Neutral},
        ClassifyCase{"CrossedAboveTheBid", 10.02, 10.00, 10.03, Aggressor::Buy},
        ClassifyCase{"CrossedBelowTheAsk", 10.02, 10.00, 9.99, Aggressor::Sell}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Against the book as it stands when the trade is handled: the same print reads
// differently depending on which depth records were applied before it.

DepthUpdate quote(DepthOperation op, Side side, std::int32_t position, double price) {
  // Builds a record for one row of one side. A Delete carries size 0, and the callers give it the
  // price 0.0, because side and position are enough to name the row that goes.
  DepthUpdate u;
  u.position = position;
  u.operation = op;
  u.side = side;
  u.price = price;
  u.size = op == DepthOperation::Delete ? 0 : 100;
  u.exchange = "NSDQ";
  return u;
}

// One step of the sequence. applied_first holds only the new records; what earlier steps put on
// the book is still there.
struct OrderStep {
  std::vector<DepthUpdate> applied_first;  // the depth records handled before the trade
  double trade;
  Aggressor expected;
};

TEST(ClassifyTradeAgainstBook, UsesTheRecordsAppliedBeforeTheTradeOnly) {
  // Followed through, with bid and ask as the touch: after the fourth step 10.00 and 10.02, so
  // 10.01 is inside. The fifth adds a bid of 10.01, which the print hits. The sixth brings an ask
  // of 10.01 at position 5 by an Update without an earlier Insert there; the book is locked and
  // the print reaches both sides. Deleting bid position 1 uncovers 10.00 again, and the print is a
  // Buy. Deleting the last bid leaves no touch to judge by.
  const std::vector<OrderStep> steps = {
      // Nothing applied yet: no touch at all.
      {{}, 10.01, Aggressor::Neutral},
      {{quote(DepthOperation::Insert, Side::Bid, 0, 10.00)}, 10.00, Aggressor::Neutral},
      {{quote(DepthOperation::Insert, Side::Ask, 0, 10.01)}, 10.01, Aggressor::Buy},
      // The ask is lifted and requoted a cent higher: the same print is now inside.
      {{quote(DepthOperation::Delete, Side::Ask, 0, 0.0),
        quote(DepthOperation::Insert, Side::Ask, 1, 10.02)},
       10.01, Aggressor::Neutral},
      // A better bid arrives at 10.01: the print now hits it.
      {{quote(DepthOperation::Insert, Side::Bid, 1, 10.01)}, 10.01, Aggressor::Sell},
      // The touch is the best row of each side, wherever its position sits.
      {{quote(DepthOperation::Update, Side::Ask, 5, 10.01)}, 10.01, Aggressor::Neutral},
      {{quote(DepthOperation::Delete, Side::Bid, 1, 0.0)}, 10.01, Aggressor::Buy},
      {{quote(DepthOperation::Delete, Side::Bid, 0, 0.0)}, 10.01, Aggressor::Neutral},
  };
  // One book serves every step. Making it anew inside the loop would lose the quotes the later
  // steps rely on.
  L2Book book("ABAT");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Every record of the step has to be applied before the print is classified, since the result
    // depends on the book at that moment.
    for (const DepthUpdate& update : steps[i].applied_first) book.apply(update);
    EXPECT_EQ(classify_trade(steps[i].trade, book), steps[i].expected) << "step " << i;
  }
}

}  // namespace
}  // namespace orvalis::flow
