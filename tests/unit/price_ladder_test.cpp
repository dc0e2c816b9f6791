/*
 * Checks the price ladder, which gathers a book's sizes, the trades and the changes in size onto a
 * grid of prices. A price first becomes an integer key, so nearby prices share a row and
 * neighbouring rows are reached by moving the key. The Ladder helper keeps a book and a
 * PriceLadder in step and moves a clock forward in fixed intervals. A test sets sizes and makes
 * trades, closes the interval and then looks at a row, because drops in size are matched with the
 * trades of the same interval. Recent changes and refill marks fade after the ladder's window,
 * while resting sizes and traded volume stay.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "domain/book.hpp"
#include "domain/price_ladder.hpp"

namespace orvalis::ladder {

// GoogleTest finds this through the namespace of LadderRow when it prints a failed comparison. It
// therefore has to stay outside the unnamed namespace, where that lookup would not see it.
void PrintTo(const LadderRow& row, std::ostream* os) {
  *os << "{" << row.price << ": bid " << row.bid << ", ask " << row.ask << ", buy " << row.buy << ", sell " << row.sell
      << ", added " << row.added << ", pulled " << row.pulled << ", consumed " << row.consumed
      << (row.refill ? ", refill" : "") << "}";
}

namespace {

using book::Side;
using flow::Aggressor;

// ---------------------------------------------------------------------------------------
// The grid

struct GridCase {
  const char* name;
  double price;
  double on_grid;  // the price of its row
  double above;    // the next row up
  double below;    // the next row down
};

class LadderGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(LadderGrid, PutsAPriceOnItsRowAndStepsByTheTickOfItsRange) {
  const GridCase& c = GetParam();
  const std::int64_t key = grid_key(c.price);
  // These comparisons are exact on purpose: a row's price must be the same double as the written
  // decimal, not merely close to it.
  EXPECT_EQ(grid_price(key), c.on_grid);
  EXPECT_EQ(grid_price(key_above(key)), c.above);
  EXPECT_EQ(grid_price(key_below(key)), c.below);
  EXPECT_EQ(key_moved(key, 1), key_above(key));
  EXPECT_EQ(key_moved(key, -1), key_below(key));
}

// Rows are a cent apart from 1.00 upwards and 0.0001 apart below it, so the step depends on the
// direction at the boundary: from 1.00 it is 1.01 up but 0.9999 down. 0.99996 rounds to 1.00 and
// from there steps as a price of the upper range.
INSTANTIATE_TEST_SUITE_P(
    Cases, LadderGrid,
    ::testing::Values(GridCase{"Cents", 10.01, 10.01, 10.02, 10.00},
                      GridCase{"BinaryNoise", 10.009999999, 10.01, 10.02, 10.00},
                      GridCase{"SubPennyJoinsTheNearestCent", 10.0062, 10.01, 10.02, 10.00},
                      GridCase{"OneDollar", 1.0, 1.0, 1.01, 0.9999},
                      GridCase{"FourDecimalsBelowOne", 0.5012, 0.5012, 0.5013, 0.5011},
                      GridCase{"LastRowBelowOne", 0.9999, 0.9999, 1.0, 0.9998},
                      GridCase{"NearOneRoundsToOne", 0.99996, 1.0, 1.01, 0.9999}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LadderGrid, MovesManyRowsAcrossTheDollar) {
  // The step size changes on the way: 1.01, 1.00, 0.9999, 0.9998.
  EXPECT_EQ(grid_price(key_moved(grid_key(1.02), -4)), 0.9998);
  EXPECT_EQ(grid_price(key_moved(grid_key(0.9998), 4)), 1.02);
  EXPECT_EQ(grid_price(key_moved(grid_key(10.00), 250)), 12.50);
  EXPECT_EQ(grid_price(key_moved(grid_key(12.50), -250)), 10.00);
  // Ten rows down from the third row would pass zero, so the key stops at 0.
  EXPECT_EQ(key_moved(grid_key(0.0003), -10), 0);
}

// ---------------------------------------------------------------------------------------
// Sizes, volume and the book's changes

constexpr std::int64_t kTick = 100;  // ms, the interval

// A ladder fed by a book, as the host feeds it: each record weighed against the row it
// replaces.
class Ladder {
 public:
  // Sets one row of the book and tells the ladder about it; a size of 0 deletes the row at that
  // position.
  void set(Side side, std::int32_t position, double price, std::int64_t size, std::string exchange = "NSDQ") {
    const auto& rows = side == Side::Bid ? book_.bids() : book_.asks();
    // Has to be read before the book is changed, since apply replaces or removes the row. If the
    // position holds no row yet, this keeps its default value.
    RowState before;
    if (const auto at = rows.find(position); at != rows.end()) before = {at->second.price, at->second.size};
    // Update also serves for a position that is still empty, where it creates the row.
    book_.apply({position, size == 0 ? book::DepthOperation::Delete : book::DepthOperation::Update, side, price, size,
                 std::move(exchange)});
    ladder_.on_depth(side, before, {price, size});
  }
  void trade(double price, std::int64_t size, Aggressor side, std::uint64_t id = 0) {
    ladder_.on_trade({price, size, side, id});
  }
  // Moves the clock first, so the interval ends at the new time. Returns the ids of the prints
  // judged to have gone beyond the size shown.
  std::vector<std::uint64_t> close() { return ladder_.close_interval(now_ += kTick); }
  // Intervals with nothing in them, until `ms` have passed.
  void wait(std::int64_t ms) {
    // Closes whole intervals only, so a wait is rounded up: 250 ms takes three of them.
    for (std::int64_t end = now_ + ms; now_ < end;) close();
  }
  LadderRow at(double price) const {
    const std::int64_t key = grid_key(price);
    const auto rows = ladder_.rows(key, key);
    // A price the ladder has no row for is returned as an empty row at that price, so tests can
    // check it like any other.
    return rows.empty() ? LadderRow{grid_price(key)} : rows.front();
  }
  PriceLadder& ladder() { return ladder_; }
  book::L2Book& book() { return book_; }

 private:
  book::L2Book book_;
  PriceLadder ladder_;
  std::int64_t now_ = 0;
};

TEST(PriceLadder, SumsEachSidesSizeOverExchangesAndFollowsRowsThatMove) {
  Ladder l;
  l.set(Side::Bid, 0, 10.00, 300, "NSDQ");
  l.set(Side::Bid, 1, 10.00, 200, "ARCA");
  l.set(Side::Bid, 2, 9.99, 100);
  l.set(Side::Ask, 0, 10.0100000001, 400);
  l.close();
  EXPECT_EQ(l.at(10.00).bid, 500);
  EXPECT_EQ(l.at(10.01).ask, 400);

  // Position 1 takes its 200 away from 10.00, leaving 300, and brings 250 to 9.99. The delete that
  // follows removes the 100 already there, so 250 remains.
  l.set(Side::Bid, 1, 9.99, 250, "ARCA");  // the row moves a tick down
  l.set(Side::Bid, 2, 0, 0);               // and one is deleted
  l.close();
  EXPECT_EQ(l.at(10.00).bid, 300);
  EXPECT_EQ(l.at(9.99).bid, 250);

  // Both ends of the range are included, which gives the three rows 9.99, 10.00 and 10.01.
  const auto rows = l.ladder().rows(grid_key(9.99), grid_key(10.01));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].price, 10.01);  // highest first
  EXPECT_EQ(rows[2].price, 9.99);

  // ARCA's row has moved away from 10.00, so NSDQ is the only exchange left there.
  const auto exchanges = exchanges_between(l.book(), grid_key(10.00), grid_key(10.00));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].bid, (std::vector<std::pair<std::string, std::int64_t>>{{"NSDQ", 300}}));
}

TEST(PriceLadder, SplitsTheSessionsVolumeAtAPriceByAggressorAndKeepsItThroughANewBook) {
  Ladder l;
  l.trade(10.01, 100, Aggressor::Buy);
  l.trade(10.01, 30, Aggressor::Sell);
  // Falls on the row of 10.01 and so brings its bought volume to 120.
  l.trade(10.0099999, 20, Aggressor::Buy);
  l.trade(10.01, 0, Aggressor::Buy);  // nothing
  l.close();
  EXPECT_EQ(l.at(10.01).buy, 120);
  EXPECT_EQ(l.at(10.01).sell, 30);
  EXPECT_EQ(l.ladder().last_price(), 10.01);

  // Volume belongs to the session: neither an empty new book nor a full window of waiting may
  // reduce it, unlike the added and pulled sizes.
  l.ladder().reset_book(book::L2Book{});
  l.wait(PriceLadder::kWindowMs);
  EXPECT_EQ(l.at(10.01).buy, 120);
}

// What happens at a price during one interval, and what the ladder makes of it.
struct ChangeCase {
  const char* name;
  std::int64_t from;         // the bid size at 10.00 before
  std::int64_t to;           // and after the interval
  std::int64_t sold;         // traded at 10.00 by sellers in the interval
  std::int64_t added;        // expected
  std::int64_t pulled;
  std::int64_t consumed;
};

class PriceLadderChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PriceLadderChanges, TellsSizeConsumedByTradesFromSizePulled) {
  const ChangeCase& c = GetParam();
  Ladder l;
  l.set(Side::Bid, 0, 10.00, c.from);
  l.close();
  // The first size set at a price itself counts as added, so it is subtracted below to leave only
  // what the tested interval contributed.
  const LadderRow seeded = l.at(10.00);
  l.set(Side::Bid, 0, 10.00, c.to);
  if (c.sold > 0) l.trade(10.00, c.sold, Aggressor::Sell);
  l.trade(10.05, 50, Aggressor::Buy);  // a trade at another price consumes nothing here
  l.close();
  const LadderRow row = l.at(10.00);
  EXPECT_EQ(row.added - seeded.added, c.added);
  EXPECT_EQ(row.pulled, c.pulled);
  EXPECT_EQ(row.consumed, c.consumed);
}

// A drop is consumed up to the size sold at that price, and the rest is pulled: 500 to 100 is a
// drop of 400, of which 150 sold are consumed and 250 pulled. Growth counts net, so 500 to 800
// adds 300 even when 100 traded as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriceLadderChanges,
    ::testing::Values(ChangeCase{"DropWithATradeIsConsumed", 500, 300, 200, 0, 0, 200},
                      ChangeCase{"DropBeyondTheTradeIsPartlyPulled", 500, 100, 150, 0, 250, 150},
                      ChangeCase{"DropWithNoTradeIsPulled", 500, 200, 0, 0, 300, 0},
                      ChangeCase{"TradeLargerThanTheDropConsumesTheDrop", 500, 450, 300, 0, 0, 50},
                      ChangeCase{"GrowthIsStacked", 500, 800, 0, 300, 0, 0},
                      ChangeCase{"GrowthWithATradeIsStillStacked", 500, 800, 100, 300, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PriceLadder, AConsumingTradeInTheNextIntervalDoesNotMakeAPullConsumed) {
  Ladder l;
  l.set(Side::Ask, 0, 10.01, 500);
  l.close();
  l.set(Side::Ask, 0, 10.01, 200);
  // Closing here settles the drop of 300 as pulled. The trade of the same size comes an interval
  // later and cannot change that.
  l.close();
  l.trade(10.01, 300, Aggressor::Buy);
  l.close();
  EXPECT_EQ(l.at(10.01).pulled, 300);
  EXPECT_EQ(l.at(10.01).consumed, 0);
}

TEST(PriceLadder, StackingIsTheNetOfTheLastTenSeconds) {
  Ladder l;
  l.set(Side::Bid, 0, 10.00, 100);  // +100
  l.close();
  l.wait(4000);
  l.set(Side::Bid, 1, 10.00, 400);  // +400
  l.close();
  l.set(Side::Bid, 0, 10.00, 0);  // 100 pulled
  l.close();
  LadderRow row = l.at(10.00);
  // 500 added in two steps less the 100 pulled.
  EXPECT_EQ(row.added - row.pulled, 400);

  // The clock stands at 4300 and moves to kWindowMs + 100, which is exactly one window after the
  // close that recorded the first 100.
  l.wait(PriceLadder::kWindowMs - 4000 - 2 * kTick);  // the first +100 leaves the window
  row = l.at(10.00);
  EXPECT_EQ(row.added, 400);
  EXPECT_EQ(row.pulled, 100);
  EXPECT_EQ(row.bid, 400);

  l.wait(PriceLadder::kWindowMs);  // everything leaves it; the size stays
  row = l.at(10.00);
  EXPECT_EQ(row.added, 0);
  EXPECT_EQ(row.pulled, 0);
  EXPECT_EQ(row.bid, 400);
}

TEST(PriceLadder, APrintBeyondTheSizeShownOnTheSideItHitIsHiddenSize) {
  Ladder l;
  l.set(Side::Ask, 0, 10.01, 100);
  l.set(Side::Bid, 0, 10.00, 100);
  l.close();
  l.trade(10.01, 60, Aggressor::Buy, 1);
  l.trade(10.01, 60, Aggressor::Buy, 2);  // 120 against 100 shown: this one went beyond
  l.trade(10.01, 10, Aggressor::Buy, 3);
  l.trade(10.00, 100, Aggressor::Sell, 4);  // exactly what was shown
  l.trade(10.05, 500, Aggressor::Buy, 5);   // nothing shown there: the book lags, no mark
  // Prints at one price add up: 60, then 120, then 130 against the 100 shown. Once the total is
  // beyond it, later prints are reported too, even one as small as 10.
  EXPECT_EQ(l.close(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_TRUE(l.at(10.01).refill);
  EXPECT_FALSE(l.at(10.00).refill);
  EXPECT_FALSE(l.at(10.05).refill);

  l.wait(PriceLadder::kWindowMs);
  EXPECT_FALSE(l.at(10.01).refill);
}

// Prints against one price over consecutive intervals, and what was added there meanwhile.
struct RunCase {
  const char* name;
  // Must be as long as the list of added sizes, because one index walks both.
  std::vector<std::int64_t> prints;  // one interval each, lifting the ask at 10.01
  std::vector<std::int64_t> added;   // to the ask there in the same interval
  bool hidden;
};

class PriceLadderRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(PriceLadderRuns, WeighPrintsAgainstEverythingShownSinceTradingThereBegan) {
  const RunCase& c = GetParam();
  Ladder l;
  std::int64_t size = 100;
  l.set(Side::Ask, 0, 10.01, size);
  l.close();
  bool hidden = false;
  for (std::size_t i = 0; i < c.prints.size(); ++i) {
    l.trade(10.01, c.prints[i], Aggressor::Buy, i + 1);
    size = std::max<std::int64_t>(0, size - c.prints[i]);
    if (size > 0) l.set(Side::Ask, 0, 10.01, size);
    // Added size gets a position of its own, so it does not overwrite the row that the prints are
    // reducing.
    if (c.added[i] > 0) l.set(Side::Ask, 1 + static_cast<std::int32_t>(i), 10.01, c.added[i]);
    // The close has to come first in this expression: with the operands swapped, the first hidden
    // print would stop all later intervals from being closed.
    hidden = !l.close().empty() || hidden;
  }
  EXPECT_EQ(hidden, c.hidden);
  EXPECT_EQ(l.at(10.01).refill, c.hidden);
}

// The shown size is the starting 100 plus everything added since. In ReplenishedInSight prints of
// 160 stay within 180; in BeyondWhatWasReplenished the first two prints use up exactly 160 and the
// third goes beyond.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriceLadderRuns,
    ::testing::Values(RunCase{"WithinTheShownSize", {60, 40}, {0, 0}, false},
                      RunCase{"BeyondItOverTwoIntervals", {60, 60}, {0, 0}, true},
                      RunCase{"ReplenishedInSight", {80, 80}, {80, 0}, false},
                      RunCase{"BeyondWhatWasReplenished", {80, 80, 80}, {60, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PriceLadder, ARunGoesOnThroughShortPausesAndEndsWithALongOne) {
  Ladder l;
  l.set(Side::Ask, 0, 10.01, 100);
  l.close();
  l.trade(10.01, 60, Aggressor::Buy, 1);
  l.set(Side::Ask, 0, 10.01, 40);
  l.close();
  // Shorter than the pause that ends a run, so the 60 already printed still count.
  l.wait(PriceLadder::kRunPauseMs / 2);
  l.set(Side::Ask, 1, 10.01, 30);  // added in the pause: shown too
  l.close();
  l.trade(10.01, 70, Aggressor::Buy, 2);  // 130 of the 130 shown
  EXPECT_TRUE(l.close().empty());
  // Brings the run to 140 against 130 shown.
  l.trade(10.01, 10, Aggressor::Buy, 3);
  EXPECT_EQ(l.close(), std::vector<std::uint64_t>{3});

  // After a long pause the next run starts from what rests then.
  l.set(Side::Ask, 0, 10.01, 50);
  l.set(Side::Ask, 1, 10.01, 0);
  l.wait(PriceLadder::kRunPauseMs + 2 * kTick);
  // Exactly the 50 now resting. Had the earlier run continued, this print would have been
  // reported.
  l.trade(10.01, 50, Aggressor::Buy, 4);
  EXPECT_TRUE(l.close().empty());
  l.trade(10.01, 1, Aggressor::Buy, 5);
  EXPECT_EQ(l.close(), std::vector<std::uint64_t>{5});
}

TEST(PriceLadder, ALevelRefilledThreeTimesWhileTradingIsMarkedAndOneThatShrinksIsNot) {
  Ladder refilled;
  Ladder shrinking;
  for (Ladder* l : {&refilled, &shrinking}) {
    l->set(Side::Bid, 0, 10.00, 1000);
    l->close();
  }
  for (int round = 0; round < 3; ++round) {
    // Checked before each round, so neither one nor two refills may set the mark.
    EXPECT_FALSE(refilled.at(10.00).refill) << round;
    // 200 traded away and put back within the interval.
    refilled.trade(10.00, 200, Aggressor::Sell);
    refilled.set(Side::Bid, 0, 10.00, 800);
    // The size ends the interval where it began although 200 were sold, which is what makes this a
    // refill. Even the three rounds together sell only 600 of the 1000 shown, so no print counts
    // as hidden.
    refilled.set(Side::Bid, 0, 10.00, 1000);
    EXPECT_TRUE(refilled.close().empty());
    refilled.wait(1000);
    // 200 traded away, and gone.
    shrinking.trade(10.00, 200, Aggressor::Sell);
    // Leaves 800, 600 and 400, each drop matching the 200 sold in that round.
    shrinking.set(Side::Bid, 0, 10.00, 800 - 200 * round);
    shrinking.close();
    shrinking.wait(1000);
  }
  EXPECT_TRUE(refilled.at(10.00).refill);
  EXPECT_FALSE(shrinking.at(10.00).refill);

  refilled.wait(PriceLadder::kWindowMs);
  EXPECT_FALSE(refilled.at(10.00).refill);
}

TEST(PriceLadder, ANewBookReplacesTheSizesAndStartsTheChangesOver) {
  Ladder l;
  l.set(Side::Bid, 0, 10.00, 500);
  l.set(Side::Bid, 0, 10.00, 100);
  l.close();
  book::L2Book fresh;
  fresh.apply({0, book::DepthOperation::Insert, Side::Ask, 10.02, 700, "ARCA"});
  l.ladder().reset_book(fresh);
  l.close();
  // Size and recent changes are both gone: the fall from 500 to 100 leaves no trace at the old
  // price.
  EXPECT_EQ(l.at(10.00), LadderRow{10.00});
  EXPECT_EQ(l.at(10.02).ask, 700);
  // The sizes a new book starts with are not counted as added, unlike a row that appears through a
  // depth record.
  EXPECT_EQ(l.at(10.02).added, 0);
  EXPECT_EQ(l.ladder().level_count(), 1u);
}

TEST(PriceLadder, KeepsNoMorePricesThanItsLimit) {
  PriceLadder ladder(2);
  // Five different prices, each reported as new size with no earlier row, against a limit of two.
  // The count is checked once the interval is closed.
  for (int i = 0; i < 5; ++i) ladder.on_depth(Side::Bid, {}, {10.00 + i * 0.01, 100});
  (void)ladder.close_interval(100);
  EXPECT_EQ(ladder.level_count(), 2u);
}

}  // namespace
}  // namespace orvalis::ladder
