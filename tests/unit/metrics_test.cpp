/*
 * Checks MetricsTracker, which turns every update of bid size, ask size and optional best bid into
 * a MetricsSnapshot. One update feeds three separate results: the bid-to-ask pressure with a
 * z-score over its last twenty values, a running sum of the size imbalance, and counts of the best
 * bid's last twenty up and down moves. All of this state stays in the tracker between calls, so
 * the order of updates matters and each test starts with a new tracker. The feed helpers hold the
 * inputs a test is not about at values that leave the other results undisturbed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/metrics.hpp"

using orvalis::metrics::MetricsSnapshot;
using orvalis::metrics::MetricsTracker;

namespace {

// Copies a history window, oldest entry first, into a vector that EXPECT_EQ can compare and print
// as a whole. The element type comes from the iterator, so the same helper serves the pressures
// and the tick moves.
template <class Window>
auto as_vector(const Window& window) {
  return std::vector<typename Window::const_iterator::value_type>(window.begin(), window.end());
}

// Feeds sizes whose ratio is the wanted pressure (ask 1000 keeps these ratios exact).
MetricsSnapshot feed_pressure(MetricsTracker& tracker, double pressure) {
  // The cast truncates, so only pressures with at most three decimals can be fed this way: 1.5
  // becomes 1500 against 1000. Without a bid the tick counts stay as they are.
  return tracker.update(static_cast<std::int64_t>(pressure * 1000), 1000, std::nullopt);
}

// Equal sizes give a pressure of 1 and an imbalance of 0, which leaves the best bid as the only
// input that changes.
MetricsSnapshot feed_bid(MetricsTracker& tracker, std::optional<double> best_bid) {
  return tracker.update(100, 100, best_bid);
}

TEST(MetricsTrackerNew, StartsEmpty) {
  const MetricsTracker tracker;
  EXPECT_FALSE(tracker.last_bid().has_value());
  EXPECT_TRUE(tracker.pressure_history().empty());
  EXPECT_TRUE(tracker.tick_history().empty());
  EXPECT_EQ(tracker.cumulative_delta(), 0.0);
}

struct PressureCase {
  const char* name;
  std::int64_t bid_size;
  std::int64_t ask_size;
  double pressure;
};

class MetricsPressure : public ::testing::TestWithParam<PressureCase> {};

TEST_P(MetricsPressure, IsBidOverAskOrOneWithoutAsks) {
  MetricsTracker tracker;
  const auto snapshot = tracker.update(GetParam().bid_size, GetParam().ask_size, std::nullopt);
  EXPECT_DOUBLE_EQ(snapshot.pressure, GetParam().pressure);
  ASSERT_EQ(tracker.pressure_history().size(), 1u);
  // Compared exactly, because the history must hold the very value that the snapshot reported.
  EXPECT_EQ(tracker.pressure_history()[0], snapshot.pressure);
}

// With no asks, or a negative sum of them, the ratio is replaced by the neutral 1.0, so 700
// against 0 gives neither infinity nor a division by zero. No bids is an ordinary ratio of 0.
INSTANTIATE_TEST_SUITE_P(Cases, MetricsPressure,
                         ::testing::Values(PressureCase{"Equal", 500, 500, 1.0},
                                           PressureCase{"BidHeavy", 300, 100, 3.0},
                                           PressureCase{"NoBids", 0, 100, 0.0},
                                           PressureCase{"AskHeavy", 100, 400, 0.25},
                                           PressureCase{"NoAsks", 700, 0, 1.0},
                                           PressureCase{"BothEmpty", 0, 0, 1.0},
                                           PressureCase{"NegativeAsks", 700, -3, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetricsZScore, AbsentForFirstFourUpdatesThenPresent) {
  MetricsTracker tracker;
  const double pressures[] = {1.0, 2.0, 1.5, 3.0};
  // A z-score needs five pressures in the window, so the first four updates report none whatever
  // their values.
  for (double p : pressures) EXPECT_FALSE(feed_pressure(tracker, p).pressure_z.has_value());
  EXPECT_TRUE(feed_pressure(tracker, 2.5).pressure_z.has_value());
}

// Five equal values have a standard deviation of 0, which cannot be divided by. The result is then
// a present 0.0, distinct from the absent value that means too little history.
TEST(MetricsZScore, FlatWindowGivesZeroPresent) {
  MetricsTracker tracker;
  MetricsSnapshot snapshot;
  for (int i = 0; i < 5; ++i) snapshot = feed_pressure(tracker, 1.5);
  ASSERT_TRUE(snapshot.pressure_z.has_value());
  EXPECT_EQ(*snapshot.pressure_z, 0.0);
}

TEST(MetricsZScore, UsesPopulationStandardDeviation) {
  MetricsTracker tracker;
  MetricsSnapshot snapshot;
  for (double p : {1.0, 1.0, 1.0, 1.0, 2.0}) snapshot = feed_pressure(tracker, p);
  // mean 1.2, population std 0.4 (the sample std would give 1.789).
  ASSERT_TRUE(snapshot.pressure_z.has_value());
  // The newest pressure is part of the window it is measured against: (2.0 - 1.2) / 0.4 = 2.
  EXPECT_NEAR(*snapshot.pressure_z, 2.0, 1e-12);
}

TEST(MetricsZScore, SpreadAtOrBelowEpsilonCountsAsFlat) {
  MetricsTracker tracker;
  // A spread of about 4e-13: a z-score over it would be rounding noise.
  for (int i = 0; i < 4; ++i) tracker.update(1'000'000'000'000, 1'000'000'000'000, std::nullopt);
  const auto snapshot = tracker.update(1'000'000'000'001, 1'000'000'000'000, std::nullopt);
  ASSERT_TRUE(snapshot.pressure_z.has_value());
  // Four equal values and one higher one give a z-score of 2 however small the step is, so without
  // the threshold this would be 2 and not 0.
  EXPECT_EQ(*snapshot.pressure_z, 0.0);
}

TEST(MetricsZScore, WindowSlidesOverLastTwentyPressures) {
  MetricsTracker tracker;
  std::vector<double> fed;
  MetricsSnapshot snapshot;
  for (int i = 0; i < 25; ++i) {
    // Multiples of 0.5 are exact both as doubles and after the scaling in feed_pressure, which
    // allows the histories to be compared for equality.
    fed.push_back(i * 0.5);
    snapshot = feed_pressure(tracker, fed.back());
  }
  const std::vector<double> last20(fed.end() - 20, fed.end());
  EXPECT_EQ(as_vector(tracker.pressure_history()), last20);

  // z of 12.0 against 2.5 .. 12.0 (steps of 0.5): mean 7.25, std 0.5 * sqrt(399/12).
  ASSERT_TRUE(snapshot.pressure_z.has_value());
  // The population deviation of n evenly spaced values is the step times sqrt((n * n - 1) / 12),
  // and n = 20 gives 399 / 12. The numerator is 12.0 - 7.25.
  EXPECT_NEAR(*snapshot.pressure_z, 4.75 / (0.5 * std::sqrt(399.0 / 12.0)), 1e-9);
}

// Each update adds (bid - ask) / (bid + ask): 300 against 100 adds 200 / 400 = 0.5, and 100
// against 300 takes it away again. Updates whose total is 0 or less are skipped.
TEST(MetricsCumulativeDelta, SumsImbalanceAndSkipsEmptyBooks) {
  MetricsTracker tracker;
  EXPECT_DOUBLE_EQ(tracker.update(300, 100, std::nullopt).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(tracker.update(0, 0, std::nullopt).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(tracker.update(100, 300, std::nullopt).cumulative_delta, 0.0);
  EXPECT_DOUBLE_EQ(tracker.update(0, 50, std::nullopt).cumulative_delta, -1.0);
  EXPECT_DOUBLE_EQ(tracker.update(50, 0, std::nullopt).cumulative_delta, 0.0);
  EXPECT_DOUBLE_EQ(tracker.update(-50, 10, std::nullopt).cumulative_delta, 0.0)
      << "a non-positive total leaves the sum alone";
  EXPECT_DOUBLE_EQ(tracker.cumulative_delta(), 0.0);
}

// Each snapshot adds between -1 and +1, also when a side sums below 0.
TEST(MetricsCumulativeDelta, EachUpdateAddsAtMostOneEitherWay) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // A positive total is not enough to count: 100 against -99 totals 1 and would add 199, so an
  // update with a negative side is left out. kMin + 1 is exactly -kMax, which makes those two
  // pairs total 0.
  const std::pair<std::int64_t, std::int64_t> sizes[] = {
      {100, -99}, {-99, 100}, {kMax, kMin + 1}, {kMin + 1, kMax}, {kMax, -1}, {5, -5}, {kMax, 0}, {0, kMax}};
  MetricsTracker tracker;
  double before = 0.0;
  for (const auto& [bid, ask] : sizes) {
    const double after = tracker.update(bid, ask, std::nullopt).cumulative_delta;
    EXPECT_LE(std::abs(after - before), 1.0) << bid << " against " << ask;
    before = after;
  }
  EXPECT_DOUBLE_EQ(before, 0.0) << "only (max, 0) and (0, max) count: +1 and -1";
}

TEST(MetricsCumulativeDelta, ExtremeSizesDoNotOverflow) {
  MetricsTracker tracker;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Both sums exceed 64 bits; the imbalance is still computed on the true values.
  EXPECT_DOUBLE_EQ(tracker.update(kMax, kMax, std::nullopt).cumulative_delta, 0.0);
  // The whole size is on the bid side, so the imbalance is 1 even at the largest value.
  EXPECT_DOUBLE_EQ(tracker.update(kMax, 0, std::nullopt).cumulative_delta, 1.0);
  // The true total is negative, so nothing is added and the sum stays at 1.0.
  EXPECT_DOUBLE_EQ(tracker.update(kMin, kMin, std::nullopt).cumulative_delta, 1.0);
}

// Best-bid sequences and the tick counts they must produce.
struct TickCase {
  const char* name;
  // One update each, in order; nullopt is an update without a best bid.
  std::vector<std::optional<double>> bids;
  std::uint32_t upticks;
  std::uint32_t downticks;
  // The reference the tracker must hold after the whole sequence, absent if no bid ever came.
  std::optional<double> last_bid;
};

class MetricsTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(MetricsTicks, CountsMovesBeyondEpsilon) {
  MetricsTracker tracker;
  MetricsSnapshot snapshot;
  for (const auto& bid : GetParam().bids) snapshot = feed_bid(tracker, bid);
  EXPECT_EQ(snapshot.upticks, GetParam().upticks);
  EXPECT_EQ(snapshot.downticks, GetParam().downticks);
  EXPECT_EQ(tracker.last_bid(), GetParam().last_bid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsTicks,
    ::testing::Values(
        TickCase{"UpUpDown", {10.00, 10.01, 10.02, 10.01}, 2, 1, 10.01},
        TickCase{"FirstBidOnlySetsReference", {10.00}, 0, 0, 10.00},
        // The reference follows the bid even when the move is too small to count.
        TickCase{"TinyMoveNotCountedButFollowed", {10.00, 10.000005}, 0, 0, 10.000005},
        TickCase{"SmallStepsCreepWithoutCounting",
                 {10.0, 10.000008, 10.000016, 10.000024, 10.000032},
                 0,
                 0,
                 10.000032},
        TickCase{"TinyMoveThenComparedToNewReference", {10.00, 9.999995, 10.000007}, 1, 0,
                 10.000007},
        TickCase{"MissingBidKeepsReference", {10.00, std::nullopt, 10.05}, 1, 0, 10.05},
        TickCase{"MissingBidsOnly", {std::nullopt, std::nullopt}, 0, 0, std::nullopt},
        TickCase{"ExactlyEpsilonIsNoMove", {1.0, 1.0 + 0.00001}, 0, 0, 1.0 + 0.00001},
        TickCase{"DownMove", {10.00, 9.99}, 0, 1, 9.99}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetricsTicks, WindowKeepsTwentyLatestMoves) {
  MetricsTracker tracker;
  MetricsSnapshot snapshot;
  std::vector<std::int8_t> moves;
  double bid = 10.0;
  // The first bid only sets the reference and records no move, so the loop below produces exactly
  // thirty.
  snapshot = feed_bid(tracker, bid);
  // 15 downs, 10 ups, 5 downs: the window keeps the last 5 + 5 downs and all 10 ups.
  for (int i = 0; i < 30; ++i) {
    // Moves 10 to 29 remain at the end: five downs, ten ups and five downs.
    const std::int8_t move = i < 15 || i >= 25 ? -1 : 1;
    bid += move * 0.01;
    moves.push_back(move);
    snapshot = feed_bid(tracker, bid);
    EXPECT_LE(snapshot.upticks + snapshot.downticks, 20u);
  }
  const std::vector<std::int8_t> last20(moves.end() - 20, moves.end());
  EXPECT_EQ(as_vector(tracker.tick_history()), last20);
  EXPECT_EQ(snapshot.upticks, 10u);
  EXPECT_EQ(snapshot.downticks, 10u);
}

TEST(MetricsTicks, NoMoveAddsNothingToWindow) {
  MetricsTracker tracker;
  // An unchanged bid records no zero entry, so quiet updates do not push older moves out of the
  // window.
  for (int i = 0; i < 10; ++i) feed_bid(tracker, 10.0);
  EXPECT_TRUE(tracker.tick_history().empty());
}

TEST(MetricsSnapshotFields, ReportStateAfterThisUpdate) {
  MetricsTracker tracker;
  tracker.update(100, 100, 10.0);
  tracker.update(100, 100, 10.1);
  tracker.update(100, 100, 10.2);
  tracker.update(100, 100, 10.1);
  // The fifth update is the first that can carry a z-score, and its own values are already
  // included. The bids went up, up, down, up; the four balanced updates before it added nothing to
  // the delta, so 200 / 400 is all of it.
  const auto snapshot = tracker.update(300, 100, 10.3);
  EXPECT_DOUBLE_EQ(snapshot.pressure, 3.0);
  ASSERT_TRUE(snapshot.pressure_z.has_value());
  EXPECT_NEAR(*snapshot.pressure_z, 2.0, 1e-12);  // 1, 1, 1, 1, 3: mean 1.4, std 0.8
  EXPECT_DOUBLE_EQ(snapshot.cumulative_delta, 0.5);
  EXPECT_EQ(snapshot.upticks, 3u);
  EXPECT_EQ(snapshot.downticks, 1u);
}

}  // namespace
