/*
 * Feeds hand-built depth updates to a two-sided order book and checks the rows, best prices and
 * aggregated levels that result. Helpers build a DepthUpdate, L2Book::apply puts it into one
 * side's rows keyed by position, and the tests read the outcome through the side accessors, the
 * best prices and the static aggregation functions. Those functions take the rows as an argument,
 * so several tests fill a SideRows directly and skip apply. price_key ties the parts together: it
 * turns a price into an integer count of 0.0001 steps, and rows with equal keys share a level.
 * Each test builds its own book or rows, so tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/book.hpp"

using orvalis::book::AggregatedLevel;
using orvalis::book::Applied;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::price_key;
using orvalis::book::Side;
using orvalis::book::SideRows;

namespace {

using Exchanges = std::vector<std::pair<std::string, std::int64_t>>;

// Fills a whole update without checking it, so a test can also build combinations such as an
// Insert of size 0 or a Delete carrying a price.
DepthUpdate make_update(DepthOperation op, Side side, std::int32_t position, double price,
                        std::int64_t size, std::string exchange = "NSDQ") {
  DepthUpdate u;
  u.position = position;
  u.operation = op;
  u.side = side;
  u.price = price;
  u.size = size;
  u.exchange = std::move(exchange);
  return u;
}

DepthUpdate insert_bid(std::int32_t position, double price, std::int64_t size,
                       std::string exchange = "NSDQ") {
  return make_update(DepthOperation::Insert, Side::Bid, position, price, size,
                     std::move(exchange));
}

DepthUpdate insert_ask(std::int32_t position, double price, std::int64_t size,
                       std::string exchange = "NSDQ") {
  return make_update(DepthOperation::Insert, Side::Ask, position, price, size,
                     std::move(exchange));
}

// Side contents as an ordered position -> (exchange, price, size) map for comparison.
std::map<std::int32_t, std::tuple<std::string, double, std::int64_t>> snapshot(
    const SideRows& rows) {
  // The copy is independent of the book, so a snapshot taken earlier can be compared with the rows
  // after a later call. Prices are compared as exact doubles.
  std::map<std::int32_t, std::tuple<std::string, double, std::int64_t>> out;
  for (const auto& [position, row] : rows) out[position] = {row.exchange, row.price, row.size};
  return out;
}

std::vector<double> prices_of(const std::vector<AggregatedLevel>& levels) {
  std::vector<double> out;
  for (const auto& level : levels) out.push_back(level.price);
  return out;
}

// ---------------------------------------------------------------------------------------
// price_key

struct PriceKeyCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and hold
  // only characters that are valid in a test name.
  const char* name;
  double price;
  std::int64_t key;
};

class PriceKeyTest : public ::testing::TestWithParam<PriceKeyCase> {};

TEST_P(PriceKeyTest, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(price_key(GetParam().price), GetParam().key);
}

// Both limits serve as saturation results for price_key and, further down, for level totals.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, PriceKeyTest,
    ::testing::Values(
        PriceKeyCase{"Zero", 0.0, 0}, PriceKeyCase{"NegativeZero", -0.0, 0},
        PriceKeyCase{"WholeCents", 10.01, 100100},
        PriceKeyCase{"BelowHalfRoundsDown", 10.00004, 100000},
        PriceKeyCase{"BelowHalfRoundsDownFromAbove", 10.00001, 100000},
        // 10.00005 * 10000 is exactly 100000.5 in double arithmetic.
        PriceKeyCase{"HalfRoundsAwayFromZero", 10.00005, 100001},
        PriceKeyCase{"NegativeHalfRoundsAwayFromZero", -0.00005, -1},
        PriceKeyCase{"NegativeBelowHalf", -10.00004, -100000},
        // 2^63 / 10000 scales to exactly 2^63, one past INT64_MAX.
        PriceKeyCase{"JustBeyondMaxSaturates", 922337203685477.5808, kMax},
        PriceKeyCase{"HugeSaturatesHigh", 1e300, kMax},
        PriceKeyCase{"HugeSaturatesLow", -1e300, kMin},
        PriceKeyCase{"JustBeyondMinSaturates", -922337203685477.5808, kMin},
        PriceKeyCase{"InfinitySaturatesHigh", std::numeric_limits<double>::infinity(), kMax},
        PriceKeyCase{"NegInfinitySaturatesLow", -std::numeric_limits<double>::infinity(), kMin},
        PriceKeyCase{"NaNIsZero", std::numeric_limits<double>::quiet_NaN(), 0},
        // Scales to 2^63 - 1024, the largest double below 2^63: in range, exact.
        PriceKeyCase{"LargestInRange", 922337203685477.5, 9223372036854774784}),
    [](const auto& info) { return std::string(info.param.name); });

// The key must round exactly as the C library does, ties included, at every magnitude.
TEST(PriceKey, AgreesWithLibraryRounding) {
  // Independent model of the key: scale, round with std::round, which takes ties away from zero,
  // then clamp. NaN has to be tested first, because it fails both range comparisons and would
  // reach the integer cast, which is undefined for it.
  auto reference = [](double price) -> std::int64_t {
    const double rounded = std::round(price * 10000.0);
    if (std::isnan(rounded)) return 0;
    // The bounds are written as powers of two because INT64_MAX has no exact double; it would
    // round up to 2^63. Casting 2^63 itself is undefined, hence the inclusive comparison.
    if (rounded >= 0x1p63) return kMax;
    if (rounded <= -0x1p63) return kMin;
    return static_cast<std::int64_t>(rounded);
  };
  std::vector<double> prices;
  for (int k = -3000; k <= 3000; ++k) {
    // For k = 0 the tie is 0.00005, which scales to about 0.5. Adjacent doubles are added as well,
    // since an error of one unit in the last place is enough to change the rounding there.
    const double tie = (2.0 * k + 1.0) / 20000.0;  // scaled value close to k + 0.5
    prices.insert(prices.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9)});
  }
  // The fixed seed makes the 20000 prices the same on every run, so a failure can be reproduced.
  // Unsigned arithmetic wraps by definition, which the generator relies on.
  std::uint64_t seed = 99;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 53 bits, as many as a double's significand holds, so the conversion is
    // exact and the result lies in [0, 1).
    const double mantissa = static_cast<double>(seed >> 11) / 0x1p53;
    // Exponents run from -8 to 15. At 10^15 the scaled price can reach nearly 10^19, beyond 2^63
    // (about 9.22 * 10^18), so the sample can reach the clamped range too.
    const double magnitude = std::pow(10.0, static_cast<int>(seed % 24) - 8);
    prices.push_back((seed & 1 ? -1.0 : 1.0) * mantissa * magnitude);
  }
  // Aimed at values where rounding by adding 0.5 and truncating goes wrong: the largest double
  // below 0.5, where the sum rounds up to 1, and numbers around 2^52, where doubles stop having
  // fractions.
  prices.insert(prices.end(), {0.49999999999999994 / 10000.0, 4503599627370495.5 / 10000.0,
                               4503599627370497.0 / 10000.0, -4503599627370495.5 / 10000.0});
  for (double price : prices) {
    // Hexadecimal output shows the exact bits of the failing price; neighbouring doubles could
    // look identical in short decimal form.
    ASSERT_EQ(price_key(price), reference(price)) << std::hexfloat << price;
  }
}

// ---------------------------------------------------------------------------------------
// apply

TEST(L2BookNew, StartsEmpty) {
  const L2Book book("AAPL");
  EXPECT_EQ(book.symbol(), "AAPL");
  EXPECT_TRUE(book.bids().empty());
  EXPECT_TRUE(book.asks().empty());
  EXPECT_EQ(book.update_count(), 0u);
  EXPECT_FALSE(book.best_bid().has_value());
  EXPECT_FALSE(book.best_ask().has_value());
  EXPECT_EQ(L2Book().symbol(), "");
}

// Both rows use position 3 on purpose: a position is a key within one side, so neither insert may
// overwrite the other. The update count covers both sides together.
TEST(L2BookApply, InsertStoresRowOnItsSideOnly) {
  L2Book book;
  book.apply(insert_bid(3, 10.01, 200, "ARCA"));
  book.apply(insert_ask(3, 10.05, 100, "EDGX"));
  ASSERT_EQ(book.bids().size(), 1u);
  ASSERT_EQ(book.asks().size(), 1u);
  EXPECT_EQ(snapshot(book.bids()).at(3), std::make_tuple(std::string("ARCA"), 10.01, 200));
  EXPECT_EQ(snapshot(book.asks()).at(3), std::make_tuple(std::string("EDGX"), 10.05, 100));
  EXPECT_EQ(book.update_count(), 2u);
}

// An Update does not need an earlier Insert; it stores the row at whatever position it names.
TEST(L2BookApply, UpdateOfMissingPositionCreatesRow) {
  L2Book book;
  book.apply(make_update(DepthOperation::Update, Side::Ask, 7, 11.5, 40, "IEX"));
  EXPECT_EQ(snapshot(book.asks()).at(7), std::make_tuple(std::string("IEX"), 11.5, 40));
}

// Inserting at position 1 does not shift position 2 down as a list insert would. Four updates
// leave three rows, yet the count is 4, because a replacement counts like any other applied
// update.
TEST(L2BookApply, InsertAtOccupiedPositionReplacesThatRowOnly) {
  L2Book book;
  book.apply(insert_bid(0, 10.00, 100, "ARCA"));
  book.apply(insert_bid(1, 9.99, 200, "EDGX"));
  book.apply(insert_bid(2, 9.98, 300, "BATS"));
  book.apply(insert_bid(1, 9.95, 50, "IEX"));

  const auto rows = snapshot(book.bids());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at(0), std::make_tuple(std::string("ARCA"), 10.00, 100));
  EXPECT_EQ(rows.at(1), std::make_tuple(std::string("IEX"), 9.95, 50));
  EXPECT_EQ(rows.at(2), std::make_tuple(std::string("BATS"), 9.98, 300));
  EXPECT_EQ(book.update_count(), 4u);
}

TEST(L2BookApply, UpdateReplacesAllFieldsIncludingEmptyExchange) {
  L2Book book;
  book.apply(insert_bid(4, 10.00, 100, "ARCA"));
  book.apply(make_update(DepthOperation::Update, Side::Bid, 4, 10.02, 700, ""));
  EXPECT_EQ(snapshot(book.bids()).at(4), std::make_tuple(std::string(""), 10.02, 700));
}

// Removal paths: each leaves the other positions alone and is counted, found or not.
struct RemovalCase {
  const char* name;
  DepthOperation operation;
  std::int32_t position;
  // Zero means removal whatever the operation is; the cases pair it with Insert, Update and
  // Delete.
  std::int64_t size;
  // Bid rows expected afterwards, out of the two set up: 1 when position 1 is removed, 2 when
  // position 9, which was never filled, is named.
  std::size_t rows_left;
};

class L2BookRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(L2BookRemoval, RemovesOnlyThatPositionAndCounts) {
  // A case must not name position 2, because the test expects that row to survive with its
  // contents intact.
  const RemovalCase& c = GetParam();
  L2Book book;
  book.apply(insert_bid(1, 10.00, 100, "ARCA"));
  book.apply(insert_bid(2, 9.99, 200, "EDGX"));
  book.apply(insert_ask(1, 10.01, 300, "BATS"));

  // Price and exchange are ignored on removal.
  book.apply(make_update(c.operation, Side::Bid, c.position, 123.0, c.size, "XXXX"));

  EXPECT_EQ(book.bids().size(), c.rows_left);
  EXPECT_EQ(book.bids().count(c.position), 0u);
  EXPECT_EQ(snapshot(book.bids()).at(2), std::make_tuple(std::string("EDGX"), 9.99, 200));
  EXPECT_EQ(book.asks().size(), 1u) << "the other side must not change";
  // Three setup updates plus the removal. The total is also 4 for the cases that find nothing to
  // remove.
  EXPECT_EQ(book.update_count(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L2BookRemoval,
    ::testing::Values(RemovalCase{"DeleteExisting", DepthOperation::Delete, 1, 100, 1},
                      RemovalCase{"DeleteWithZeroSize", DepthOperation::Delete, 1, 0, 1},
                      RemovalCase{"InsertWithZeroSize", DepthOperation::Insert, 1, 0, 1},
                      RemovalCase{"UpdateWithZeroSize", DepthOperation::Update, 1, 0, 1},
                      RemovalCase{"DeleteMissing", DepthOperation::Delete, 9, 100, 2},
                      RemovalCase{"ZeroSizeInsertMissing", DepthOperation::Insert, 9, 0, 2},
                      RemovalCase{"ZeroSizeUpdateMissing", DepthOperation::Update, 9, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a size of exactly 0 removes a row. A negative size is kept with its sign, so code reading
// rows cannot assume sizes are positive.
TEST(L2BookApply, NegativeSizeIsStoredNotRemoved) {
  L2Book book;
  book.apply(insert_ask(0, 10.0, -5));
  ASSERT_EQ(book.asks().size(), 1u);
  EXPECT_EQ(book.asks().at(0).size, -5);
}

// ---------------------------------------------------------------------------------------
// limits

TEST(L2BookLimits, AFullSideRefusesNewPositionsButTakesChangesAndRemovals) {
  L2Book book;
  const auto limit = static_cast<std::int32_t>(orvalis::book::kMaxRowsPerSide);
  for (std::int32_t i = 0; i < limit; ++i) {
    // Prices cycle through 10.00 to 10.99 as i % 100 runs, so the best bid of the full side is
    // 10.99 whatever the limit is, provided it is at least 100.
    ASSERT_EQ(book.apply(insert_bid(i, 10.0 + 0.01 * (i % 100), 100)), Applied::Whole);
  }
  EXPECT_EQ(book.apply(insert_bid(limit, 99.0, 100)), Applied::RowRefused);
  // Position -1 is refused because it is new to a full side, not because it is negative; another
  // test stores a row at -4.
  EXPECT_EQ(book.apply(insert_bid(-1, 99.0, 100)), Applied::RowRefused);
  EXPECT_EQ(book.bids().size(), orvalis::book::kMaxRowsPerSide);
  EXPECT_EQ(book.best_bid(), 10.99) << "a refused row is not in the best price";
  EXPECT_EQ(book.update_count(), static_cast<std::uint64_t>(limit)) << "a refused record is not counted";

  EXPECT_EQ(book.apply(make_update(DepthOperation::Update, Side::Bid, 7, 11.5, 300)), Applied::Whole);
  EXPECT_EQ(book.best_bid(), 11.5) << "a held position still changes";
  EXPECT_EQ(book.apply(insert_ask(0, 12.0, 100)), Applied::Whole) << "the other side has its own room";

  book.apply(make_update(DepthOperation::Delete, Side::Bid, 7, 0, 0));
  EXPECT_EQ(book.apply(insert_bid(limit, 9.0, 100)), Applied::Whole) << "a removal makes room";
  EXPECT_EQ(book.apply(insert_bid(limit + 1, 9.0, 100)), Applied::RowRefused);
  // Counts the three refused inserts: positions limit and -1 while the side was first full, and
  // limit + 1 after it filled up again.
  EXPECT_EQ(book.beyond_limits(), 3u);
}

struct NameCutCase {
  const char* name;
  std::string exchange;
  std::string kept;
  Applied applied;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// NameCutCase. It makes a case print as its name rather than as a dump of the object's bytes.
void PrintTo(const NameCutCase& c, std::ostream* os) { *os << c.name; }

class L2BookNameLimit : public ::testing::TestWithParam<NameCutCase> {};

TEST_P(L2BookNameLimit, KeepsAtMostTheLimitAndWholeCharacters) {
  L2Book book;
  // The row is stored even when its name is too long; NameCut reports the shortening, unlike
  // RowRefused, where nothing is stored.
  EXPECT_EQ(book.apply(insert_bid(0, 10.0, 100, GetParam().exchange)), GetParam().applied);
  EXPECT_EQ(book.bids().at(0).exchange, GetParam().kept);
  // Shortening a string in place usually keeps its allocation, so a 100,000-byte name could stay
  // in memory behind a short one. The factor of two leaves room for the string's own rounding of
  // its capacity.
  EXPECT_LE(book.bids().at(0).exchange.capacity(), 2 * orvalis::book::kMaxExchangeBytes)
      << "the row does not keep the long name's buffer";
  // The shortened name must also be the one that reaches the aggregated output.
  EXPECT_EQ(L2Book::aggregate(book.bids(), 10, true).at(0).exchanges.at(0).first, GetParam().kept);
}

constexpr std::size_t kNameLimit = orvalis::book::kMaxExchangeBytes;

// The limit counts bytes, not characters. With limit - 1 letters, a two-byte character would end
// one byte past the limit, so it is dropped and limit - 1 bytes remain. With limit - 2 letters it
// ends exactly at the limit and stays, and only the 'x' is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, L2BookNameLimit,
    ::testing::Values(
        NameCutCase{"AtTheLimitWhole", std::string(kNameLimit, 'N'), std::string(kNameLimit, 'N'), Applied::Whole},
        NameCutCase{"HundredKilobytesCut", std::string(100'000, 'N'), std::string(kNameLimit, 'N'), Applied::NameCut},
        // A two-byte character across the limit goes as a whole, never in half.
        NameCutCase{"CutBeforeASplitCharacter", std::string(kNameLimit - 1, 'N') + "\u00e9\u00e9",
                    std::string(kNameLimit - 1, 'N'), Applied::NameCut},
        NameCutCase{"CutAfterACharacterEndingAtTheLimit", std::string(kNameLimit - 2, 'N') + "\u00e9x",
                    std::string(kNameLimit - 2, 'N') + "\u00e9", Applied::NameCut}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// best prices

TEST(L2BookBest, ScansEveryRowOfItsSide) {
  L2Book book;
  // Bids fall from 10.00 to 9.71 and asks rise from 10.05 to 10.34, so position 0 starts out best
  // on both sides. The rows added next beat it from other positions.
  for (std::int32_t i = 0; i < 30; ++i) {
    book.apply(insert_bid(i, 10.00 - 0.01 * i, 100));
    book.apply(insert_ask(i, 10.05 + 0.01 * i, 100));
  }
  // Positions are keys, not ranks: the best rows may sit at any position.
  book.apply(insert_bid(99, 10.03, 1));
  book.apply(insert_ask(-4, 10.04, 1));
  EXPECT_EQ(book.best_bid(), 10.03);
  EXPECT_EQ(book.best_ask(), 10.04);

  // Removing the best row must bring back the next best price, 10.00, rather than leave 10.03
  // behind.
  book.apply(make_update(DepthOperation::Delete, Side::Bid, 99, 0, 0, ""));
  EXPECT_EQ(book.best_bid(), 10.00);
}

// Each side's two prices share one key: 100000 for the bids, 100001 for the asks. The best price
// must still tell them apart, so it has to compare raw prices and not keys.
TEST(L2BookBest, ReturnsExactPriceWithoutGrouping) {
  L2Book book;
  book.apply(insert_bid(0, 10.00001, 100));
  book.apply(insert_bid(1, 10.00004, 100));
  book.apply(insert_ask(0, 10.00009, 100));
  book.apply(insert_ask(1, 10.00006, 100));
  EXPECT_EQ(book.best_bid(), 10.00004);
  EXPECT_EQ(book.best_ask(), 10.00006);
}

// The snapshot takes the best prices from the aggregation pass: they must be the exact
// best_bid()/best_ask(), not a level's price, at any depth, and nothing for an empty side.
TEST(L2BookBest, AggregationPassFindsTheSameBestPrices) {
  L2Book book;
  book.apply(insert_bid(0, 10.00001, 100));
  book.apply(insert_bid(1, 10.00004, 100));  // same level as 10.00001, which came first
  book.apply(insert_bid(2, 9.5, 100));
  book.apply(insert_ask(0, 10.00009, 100));
  book.apply(insert_ask(1, 10.00006, 100));
  // Depth 0 asks for no levels but must still report the best price, so the scan for it cannot
  // depend on any level being kept.
  for (std::size_t depth : {std::size_t{0}, std::size_t{1}, std::size_t{10}}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(L2Book::aggregate_side(book.bids(), depth, true).best, book.best_bid());
    EXPECT_EQ(L2Book::aggregate_side(book.asks(), depth, false).best, book.best_ask());
  }
  // Pins the value itself; the loop only shows that two functions agree with each other.
  EXPECT_EQ(L2Book::aggregate_side(book.bids(), 1, true).best, 10.00004);
  // The temporary book lives until the end of the full expression, so the rows it lends remain
  // valid during the call.
  EXPECT_FALSE(L2Book::aggregate_side(L2Book().bids(), 10, true).best.has_value());
}

TEST(L2BookBest, EmptySideGivesNoValueWhileOtherSideHasRows) {
  L2Book book;
  book.apply(insert_ask(0, 10.0, 1));
  EXPECT_FALSE(book.best_bid().has_value());
  EXPECT_EQ(book.best_ask(), 10.0);
  book.apply(make_update(DepthOperation::Delete, Side::Ask, 0, 0, 0, ""));
  EXPECT_FALSE(book.best_ask().has_value());
}

// ---------------------------------------------------------------------------------------
// aggregate

TEST(L2BookAggregate, EmptySideOrZeroLevelsGiveEmptyList) {
  L2Book book;
  EXPECT_TRUE(L2Book::aggregate(book.bids(), 10, true).empty());
  book.apply(insert_bid(0, 10.0, 100));
  EXPECT_TRUE(L2Book::aggregate(book.bids(), 0, true).empty());
}

TEST(L2BookAggregate, NearPricesShareLevelAndExchangesOrderBySize) {
  L2Book book;
  book.apply(insert_bid(0, 10.00001, 100, "ARCA"));
  book.apply(insert_bid(1, 10.00004, 300, "EDGX"));

  const auto levels = L2Book::aggregate(book.bids(), 10, true);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].total_size, 400);
  EXPECT_EQ(levels[0].exchanges, (Exchanges{{"EDGX", 300}, {"ARCA", 100}}));
  // Either price is accepted because the level takes its price from one of its rows, and which one
  // is left open here. Callers should not expect the better of the two.
  EXPECT_TRUE(levels[0].price == 10.00001 || levels[0].price == 10.00004)
      << "level price must be one row's exact price, got " << levels[0].price;
}

// 10.00005 has key 100001 and 10.00004 has key 100000, so they form two levels although they
// differ by only 0.00001. Asks sort ascending, which puts the second row inserted first.
TEST(L2BookAggregate, HalfwayPriceRoundsIntoNextLevel) {
  L2Book book;
  book.apply(insert_ask(0, 10.00005, 100, "ARCA"));
  book.apply(insert_ask(1, 10.00004, 200, "EDGX"));

  const auto levels = L2Book::aggregate(book.asks(), 10, false);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].price, 10.00004);
  EXPECT_EQ(levels[0].total_size, 200);
  EXPECT_EQ(levels[1].price, 10.00005);
  EXPECT_EQ(levels[1].total_size, 100);
}

// Rows are not merged by exchange: the level total adds up to 350, but each row keeps its own
// entry, larger size first.
TEST(L2BookAggregate, SameExchangeAtSamePriceStaysTwoPairs) {
  L2Book book;
  book.apply(insert_bid(0, 10.0, 100, "ARCA"));
  book.apply(insert_bid(1, 10.0, 250, "ARCA"));

  const auto levels = L2Book::aggregate(book.bids(), 10, true);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].total_size, 350);
  EXPECT_EQ(levels[0].exchanges, (Exchanges{{"ARCA", 250}, {"ARCA", 100}}));
}

TEST(L2BookAggregate, EqualSizesKeepTheMapsIterationOrder) {
  SideRows rows;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  // Sizes alternate between 100 and 50, giving two groups of four equal sizes in which the tie
  // order shows.
  for (std::int32_t i = 0; i < 8; ++i) rows[i] = {names[i], 10.0, i % 2 == 0 ? 100 : 50};

  // The expected tie order is read from the container itself, so the test assumes nothing about
  // how SideRows iterates. Sorting must keep that order within each size.
  std::vector<std::string> order_100, order_50;
  for (const auto& [position, row] : rows) {
    (row.size == 100 ? order_100 : order_50).push_back(row.exchange);
  }

  const auto levels = L2Book::aggregate(rows, 1, true);
  ASSERT_EQ(levels.size(), 1u);
  Exchanges expected;
  for (const auto& name : order_100) expected.emplace_back(name, 100);
  for (const auto& name : order_50) expected.emplace_back(name, 50);
  EXPECT_EQ(levels[0].exchanges, expected);
}

TEST(L2BookAggregate, ManyRowsAtOnePriceSortStably) {
  // More rows than a level usually holds, to exercise the general sorting path.
  SideRows rows;
  // The sizes 0 to 4 appear twelve times each, so the total is 12 * 10 = 120 and ties are
  // plentiful. Rows of size 0 can exist here because apply, which would remove them, is bypassed;
  // aggregation must still list them.
  for (std::int32_t i = 0; i < 60; ++i) rows[i] = {"X" + std::to_string(i), 10.0, (i * 7) % 5};
  Exchanges expected;
  for (const auto& [position, row] : rows) expected.emplace_back(row.exchange, row.size);
  // The comparison is strict, so equal sizes count as equivalent and stable_sort leaves them in
  // iteration order.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  const auto levels = L2Book::aggregate(rows, 5, false);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].exchanges, expected);
  EXPECT_EQ(levels[0].total_size, 60 / 5 * (0 + 1 + 2 + 3 + 4));
}

struct DepthCutCase {
  const char* name;
  bool descending;
  std::size_t max_levels;
  std::vector<double> expected;
};

class L2BookDepthCut : public ::testing::TestWithParam<DepthCutCase> {};

TEST_P(L2BookDepthCut, KeepsBestLevelsInOrder) {
  const DepthCutCase& c = GetParam();
  // 25 levels 10.00 .. 10.24, positions shuffled relative to price.
  SideRows rows;
  for (std::int32_t i = 0; i < 25; ++i) {
    // 7 and 25 share no factor, so each step from 0 to 24 occurs exactly once. For example, i = 1
    // gives step 7, price 10.07 and size 107.
    const std::int32_t step = (i * 7) % 25;
    rows[i] = {"EX" + std::to_string(i), (1000 + step) / 100.0, 100 + step};
  }
  const auto levels = L2Book::aggregate(rows, c.max_levels, c.descending);
  // Exact comparison of doubles works because both sides come from dividing the same whole number
  // of cents by 100.0.
  EXPECT_EQ(prices_of(levels), c.expected);
  for (const auto& level : levels) {
    // Recovers the size from the price, which proves that a level kept its own row: 10.07 gives
    // 1007 cents, and 100 + 1007 - 1000 = 107. lround absorbs the error of multiplying by 100.
    EXPECT_EQ(level.total_size, 100 + std::lround(level.price * 100) - 1000);
  }
}

// Lists prices from a starting cent in steps of either sign: price_range(1024, 10, -1) runs from
// 10.24 down to 10.15. Working in whole cents avoids accumulating rounding errors.
std::vector<double> price_range(int first_cent, int count, int step) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back((first_cent + i * step) / 100.0);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L2BookDepthCut,
    ::testing::Values(
        DepthCutCase{"BidsTopTen", true, 10, price_range(1024, 10, -1)},
        DepthCutCase{"AsksTopTen", false, 10, price_range(1000, 10, 1)},
        DepthCutCase{"ExactlyAllLevels", true, 25, price_range(1024, 25, -1)},
        DepthCutCase{"MoreThanAvailable", false, 100, price_range(1000, 25, 1)},
        DepthCutCase{"OneLevel", true, 1, {10.24}}),
    [](const auto& info) { return std::string(info.param.name); });

// Levels order by signed value, not by distance from zero: -0.5 ranks above -2.0 for bids and
// below 0.0.
TEST(L2BookAggregate, NegativeAndZeroPricesOrderNumerically) {
  SideRows rows;
  rows[0] = {"A", -0.5, 1};
  rows[1] = {"B", 0.0, 2};
  rows[2] = {"C", 0.25, 3};
  rows[3] = {"D", -2.0, 4};
  EXPECT_EQ(prices_of(L2Book::aggregate(rows, 10, true)),
            (std::vector<double>{0.25, 0.0, -0.5, -2.0}));
  EXPECT_EQ(prices_of(L2Book::aggregate(rows, 10, false)),
            (std::vector<double>{-2.0, -0.5, 0.0, 0.25}));
}

// The first sum would pass the 64-bit maximum by 95 and the second would fall below the minimum by
// 95. Signed overflow is undefined, so totals must clamp at both ends, each level on its own.
TEST(L2BookAggregate, AbsurdSizesSaturateInsteadOfWrapping) {
  SideRows rows;
  rows[0] = {"A", 10.0, kMax - 5};
  rows[1] = {"B", 10.0, 100};
  rows[2] = {"C", 9.0, kMin + 5};
  rows[3] = {"D", 9.0, -100};
  const auto levels = L2Book::aggregate(rows, 10, true);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].total_size, kMax);
  EXPECT_EQ(levels[1].total_size, kMin);
}

// Cross-check grouping, totals, level order and the cut against a plain reference on a
// large side with many shared prices.
TEST(L2BookAggregate, MatchesReferenceOnLargeSide) {
  SideRows rows;
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the high 31 bits, because the low bits of this kind of generator repeat with short
    // periods and the remainders below would inherit the pattern.
    return seed >> 33;
  };
  for (std::int32_t p = 0; p < 1500; ++p) {
    // Up to 400 base prices for 1500 rows force sharing. The extra 0, 0.00001 or 0.00002 adds at
    // most 0.2 to the scaled price, too little to change its key.
    const double price = 50.0 + static_cast<double>(next() % 400) / 100.0 +
                         static_cast<double>(next() % 3) * 0.00001;  // same level, other price
    rows[p] = {"EX" + std::to_string(next() % 6), price, static_cast<std::int64_t>(next() % 900)};
  }

  for (bool descending : {true, false}) {
    std::map<std::int64_t, std::pair<std::int64_t, std::size_t>> reference;  // key -> total, rows
    for (const auto& [position, row] : rows) {
      auto& entry = reference[price_key(row.price)];
      entry.first += row.size;
      ++entry.second;
    }
    // The reference map iterates keys in ascending order, which is already best first for asks;
    // bids need the reversal.
    std::vector<std::int64_t> keys;
    for (const auto& [key, entry] : reference) keys.push_back(key);
    if (descending) std::reverse(keys.begin(), keys.end());
    // Keeps the best 50 keys. This relies on the rows holding at least 50 distinct keys, since
    // resize would otherwise pad the list with zeros.
    keys.resize(50);

    const auto levels = L2Book::aggregate(rows, 50, descending);
    ASSERT_EQ(levels.size(), 50u);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(i);
      // Compared by key because the level may carry the exact price of any row in its group.
      EXPECT_EQ(price_key(levels[i].price), keys[i]);
      EXPECT_EQ(levels[i].total_size, reference[keys[i]].first);
      EXPECT_EQ(levels[i].exchanges.size(), reference[keys[i]].second);
      EXPECT_TRUE(std::is_sorted(levels[i].exchanges.begin(), levels[i].exchanges.end(),
                                 [](const auto& a, const auto& b) { return a.second > b.second; }));
    }
  }
}

// Aggregation sorts exchanges in its own result. The larger second row would expose any reordering
// or merging done on the book's rows, and the count shows that reading is not recorded as an
// update.
TEST(L2BookAggregate, LeavesTheBookUnchanged) {
  L2Book book;
  book.apply(insert_bid(0, 10.0, 100, "ARCA"));
  book.apply(insert_bid(1, 10.0, 300, "EDGX"));
  const auto before = snapshot(book.bids());
  (void)L2Book::aggregate(book.bids(), 10, true);
  EXPECT_EQ(snapshot(book.bids()), before);
  EXPECT_EQ(book.update_count(), 2u);
}

}  // namespace
