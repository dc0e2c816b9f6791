/*
 * Checks the volume profile: trades are grouped into price levels, split by aggressor side, and
 * summed up into a point of control, a value area and a snapshot of the busiest levels. The first
 * tests fix single rules with small numbers worked out by hand, among them rounding, ignored
 * trades, saturation, the limit on levels and the way the value area grows. The last part feeds
 * one long random session to both VolumeProfile and ReferenceProfile, a slow and plain second
 * implementation, and compares the two every thousand trades. A change to a grouping or tie rule
 * therefore has to be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "domain/volume_profile.hpp"

namespace orvalis::flow {

// This and the next overload make a failed comparison print readable numbers instead of raw bytes.
// They have to sit in the namespace of their types, outside the unnamed one, for gtest to find
// them.
void PrintTo(const ProfileLevel& level, std::ostream* os) {
  *os << "{" << level.price << ": buy " << level.buy << ", sell " << level.sell << ", neutral "
      << level.neutral << "}";
}

void PrintTo(const ValueArea& area, std::ostream* os) {
  *os << "{poc " << area.poc << ", vah " << area.vah << ", val " << area.val << "}";
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// For tests that care which levels were kept and in which order, but not about their volumes.
std::vector<double> prices_of(const std::vector<ProfileLevel>& levels) {
  std::vector<double> out;
  for (const ProfileLevel& level : levels) out.push_back(level.price);
  return out;
}

// ---------------------------------------------------------------------------------------
// Grouping

struct GroupingCase {
  const char* name;
  double price;
  // The price the level is reported at after rounding, which need not be the price of any trade.
  double level;
};

class ProfileGrouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(ProfileGrouping, PutsAPriceOnItsLevelAtThePagesPrecision) {
  // Goes to the key and back. The comparison is exact, so the price made from a key must be the
  // very double that the literal gives, not merely one close to it.
  EXPECT_EQ(profile_key_price(profile_price_key(GetParam().price)), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileGrouping,
    ::testing::Values(GroupingCase{"Cent", 10.01, 10.01},
                      GroupingCase{"NoiseAbove", 10.010000001, 10.01},
                      GroupingCase{"NoiseBelow", 10.009999999, 10.01},
                      GroupingCase{"SubPennyDown", 10.0012, 10.00},
                      GroupingCase{"SubPennyUp", 10.0062, 10.01},
                      GroupingCase{"SubDollarKeepsFourDecimals", 0.5012, 0.5012},
                      GroupingCase{"SubDollarNoise", 0.50120000001, 0.5012},
                      GroupingCase{"SubDollarFifthDecimal", 0.50124, 0.5012},
                      GroupingCase{"JustUnderOneJoinsOne", 0.99996, 1.0},
                      GroupingCase{"One", 1.0, 1.0},
                      GroupingCase{"JustOverOne", 1.004, 1.0},
                      GroupingCase{"Large", 4321.987, 4321.99}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeProfile, PricesEqualAtThePagesPrecisionShareOneLevelReportedAtThatPrice) {
  VolumeProfile profile;
  profile.add(10.01, 100, Aggressor::Buy);
  profile.add(10.010000001, 200, Aggressor::Buy);
  profile.add(10.009999999, 50, Aggressor::Sell);
  ASSERT_EQ(profile.level_count(), 1u);
  // 100 and 200 bought plus 50 sold meet on one level, reported at 10.01 without the noise of the
  // single prints.
  EXPECT_EQ(profile.levels(), (std::vector<ProfileLevel>{{10.01, 300, 50, 0}}));
}

// ---------------------------------------------------------------------------------------
// Volumes, delta and the change mark

TEST(VolumeProfile, SplitsVolumeBySideAndSkipsEmptyOrBrokenTrades) {
  VolumeProfile profile;
  EXPECT_FALSE(profile.changed());
  EXPECT_FALSE(profile.value_area().has_value());
  EXPECT_TRUE(profile.levels().empty());

  // The trades come in out of price order on purpose; levels() has to return them from the lowest
  // price up.
  profile.add(10.02, 50, Aggressor::Neutral);
  profile.add(10.01, 300, Aggressor::Buy);
  profile.add(10.01, 200, Aggressor::Sell);
  profile.add(9.99, 400, Aggressor::Sell);
  EXPECT_EQ(profile.levels(), (std::vector<ProfileLevel>{
                                  {9.99, 0, 400, 0}, {10.01, 300, 200, 0}, {10.02, 0, 0, 50}}));
  EXPECT_EQ(profile.buy_volume(), 300);
  EXPECT_EQ(profile.sell_volume(), 600);
  EXPECT_EQ(profile.neutral_volume(), 50);
  // Bought minus sold, 300 - 600. The 50 neutral shares take no part in it.
  EXPECT_EQ(profile.delta(), -300);

  // take_changed reads the mark and clears it, while changed only looks. The clearing matters
  // here: it lets the checks below show whether later trades set the mark again.
  EXPECT_TRUE(profile.take_changed());
  EXPECT_FALSE(profile.take_changed()) << "taken once";
  // A size of 0, a negative size and a price that is not finite must leave no trace: no level at
  // 10.03, no volume and no change mark.
  profile.add(10.03, 0, Aggressor::Buy);
  profile.add(10.03, -100, Aggressor::Buy);
  profile.add(std::numeric_limits<double>::quiet_NaN(), 100, Aggressor::Buy);
  profile.add(std::numeric_limits<double>::infinity(), 100, Aggressor::Sell);
  EXPECT_FALSE(profile.changed()) << "trades that add nothing change nothing";
  EXPECT_EQ(profile.level_count(), 3u);
  EXPECT_EQ(profile.buy_volume(), 300);
  // A single share is enough to set the mark again after the ignored trades.
  profile.add(10.03, 1, Aggressor::Buy);
  EXPECT_TRUE(profile.changed());
}

TEST(VolumeProfile, AbsurdSizesPinAtTheLimit) {
  VolumeProfile profile;
  profile.add(10.00, kMax, Aggressor::Buy);
  // The second add would overflow both the level and the buy total, so each has to stay at kMax.
  // The delta further down is then kMax - kMax = 0.
  profile.add(10.00, kMax, Aggressor::Buy);
  profile.add(10.01, kMax, Aggressor::Sell);
  profile.add(10.02, kMax, Aggressor::Neutral);
  EXPECT_EQ(profile.buy_volume(), kMax);
  EXPECT_EQ(profile.sell_volume(), kMax);
  EXPECT_EQ(profile.delta(), 0);
  EXPECT_EQ(profile.levels().front(), (ProfileLevel{10.00, kMax, 0, 0}));
  // Three levels of equal (pinned) volume: the lowest is the point of control, and the
  // 70 % of a sum beyond int64 still takes all three.
  EXPECT_EQ(profile.value_area(), (ValueArea{10.00, 10.02, 10.00}));
}

// ---------------------------------------------------------------------------------------
// The most levels kept

TEST(VolumeProfileLimit, ANewPriceAtTheLimitDropsTheFarthestLevelAndTheTotalsStay) {
  constexpr std::size_t kLimit = VolumeProfile::kMaxLevels;
  VolumeProfile profile;
  // Levels 100.00 .. 299.99, one cent apart, 100 shares each.
  for (std::size_t cent = 0; cent < kLimit; ++cent) {
    // Each price is worked out from its index rather than by adding 0.01 again and again, which
    // would pile up rounding errors over so many levels.
    profile.add(100.00 + static_cast<double>(cent) / 100.0, 100, Aggressor::Buy);
  }
  ASSERT_EQ(profile.level_count(), kLimit);

  profile.add(300.00, 500, Aggressor::Sell);  // above: the lowest goes
  EXPECT_EQ(profile.level_count(), kLimit);
  // The level at 100.00 is the farthest from the new 300.00 and made room for it. Level count and
  // limit stay equal.
  EXPECT_EQ(profile.levels().front().price, 100.01);
  EXPECT_EQ(profile.levels().back(), (ProfileLevel{300.00, 0, 500, 0}));
  profile.add(99.00, 700, Aggressor::Neutral);  // below: the highest (300.00 itself) goes
  EXPECT_EQ(profile.levels().front(), (ProfileLevel{99.00, 0, 0, 700}));
  EXPECT_EQ(profile.levels().back().price, 299.99);
  // The rounded price decides whether a level is new. This one lands on a level already held, so
  // it must not push any other out, even with the profile full.
  profile.add(150.005, 50, Aggressor::Buy);  // 150.01, a held level: nothing goes
  EXPECT_EQ(profile.level_count(), kLimit);
  EXPECT_EQ(profile.levels().front().price, 99.00);

  const std::vector<ProfileLevel> levels = profile.levels();
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end(),
                             [](const ProfileLevel& a, const ProfileLevel& b) { return a.price < b.price; }));
  // Dropping a level does not take its shares out of the totals. The 100 bought at 100.00 still
  // count here, as do the 500 sold at 300.00 in the next line, although both levels are gone.
  EXPECT_EQ(profile.buy_volume(), static_cast<std::int64_t>(100 * kLimit + 50)) << "the totals keep every trade";
  EXPECT_EQ(profile.sell_volume(), 500);
  EXPECT_EQ(profile.neutral_volume(), 700);
  // The two busiest are 99.00 with 700 and 150.01 with 100 + 50 = 150; every other level has 100.
  // They come back in order of price, not of volume.
  const ProfileSnapshot cut = profile.snapshot(2);
  EXPECT_EQ(prices_of(cut.levels), (std::vector<double>{99.00, 150.01}));
  EXPECT_EQ(cut.value_area, profile.value_area());
}

TEST(VolumeProfileLimit, ACopyAddsToItsOwnLevels) {
  // A limit of 2 makes the dropping of levels visible with a handful of trades.
  VolumeProfile original(2);
  original.add(10.00, 100, Aggressor::Buy);
  VolumeProfile copy = original;
  // If the copy still reached into the original's levels, these 50 shares would turn up there. The
  // original has to stay at 100 while the copy goes to 150.
  copy.add(10.00, 50, Aggressor::Buy);
  copy.add(10.01, 10, Aggressor::Sell);
  EXPECT_EQ(original.levels(), (std::vector<ProfileLevel>{{10.00, 100, 0, 0}}));
  EXPECT_EQ(copy.levels(), (std::vector<ProfileLevel>{{10.00, 150, 0, 0}, {10.01, 0, 10, 0}}));
  original = copy;
  // The same check after an assignment: 10.01 grows to 10 + 5 = 15 in original only. The price
  // 10.03 would then be a third level, so the farthest, 10.00, goes from original and stays in
  // copy.
  original.add(10.01, 5, Aggressor::Sell);
  original.add(10.03, 1, Aggressor::Neutral);  // the limit of 2 comes with the copy
  EXPECT_EQ(original.levels(), (std::vector<ProfileLevel>{{10.01, 0, 15, 0}, {10.03, 0, 0, 1}}));
  EXPECT_EQ(copy.levels(), (std::vector<ProfileLevel>{{10.00, 150, 0, 0}, {10.01, 0, 10, 0}}));
}

// ---------------------------------------------------------------------------------------
// Point of control and value area

struct ValueAreaCase {
  const char* name;
  // A list in order of arrival, not a map, since some rows repeat a price or give the prices
  // unsorted and the result must not depend on that.
  std::vector<std::pair<double, std::int64_t>> volume;  // price, size
  ValueArea expected;                                   // poc, vah, val
};

class ProfileValueArea : public ::testing::TestWithParam<ValueAreaCase> {};

TEST_P(ProfileValueArea, GrowsFromThePocTowardTheBusierSide) {
  VolumeProfile profile;
  // Sides rotate: buys, sells and neutral prints all count as volume.
  int turn = 0;
  for (const auto& [price, size] : GetParam().volume) {
    // Relies on the three enumerators having the values 0 to 2. Which of them comes first does not
    // matter here, as the value area looks only at the sum of the three sides.
    profile.add(price, size, static_cast<Aggressor>(turn++ % 3));
  }
  EXPECT_EQ(profile.value_area(), GetParam().expected);
  // 400 is more levels than any row has, so the snapshot cuts nothing and must give the same area.
  EXPECT_EQ(profile.snapshot(400).value_area, GetParam().expected);
}

// The area starts at the busiest level and takes in one neighbour at a time until it holds at
// least 70 % of the volume. In AllVolumeAboveThePoc 1000 + 500 = 1500 passes 1400 of 2000. In
// FlatProfileNeedsAllThree 200 of 300 is short of 210, so the third level joins. In AcrossOne the
// neighbour below 1.0 is 0.9999, a ten-thousandth away, and its 300 beat the 200 at 1.01: 1300
// passes 1120 of 1600.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileValueArea,
    ::testing::Values(
        ValueAreaCase{"OneLevel", {{10.01, 100}}, {10.01, 10.01, 10.01}},
        ValueAreaCase{"OneLevelFromManyTrades",
                      {{10.01, 100}, {10.01, 5}, {10.010000001, 7}},
                      {10.01, 10.01, 10.01}},
        ValueAreaCase{"PocTieTakesTheLowerPrice",
                      {{10.03, 500}, {10.01, 500}},
                      {10.01, 10.03, 10.01}},
        // Target 1400 of 2000: 1000, then 600 above beats 200 below.
        ValueAreaCase{"StepsTowardMoreVolume",
                      {{9.98, 100}, {9.99, 200}, {10.00, 1000}, {10.01, 600}, {10.02, 100}},
                      {10.00, 10.01, 10.00}},
        // 10.02 and 10.03 never traded: the next level up is 10.04 (400), which beats
        // 10.00 (300) and brings 1400 of 1700, past the 1190 target.
        ValueAreaCase{"GapOfEmptyPricesIsSteppedOver",
                      {{10.00, 300}, {10.01, 1000}, {10.04, 400}},
                      {10.01, 10.04, 10.01}},
        // 500, then 200 below ties 200 above: the lower is taken, making exactly 700 of
        // 1000, which ends the growth.
        ValueAreaCase{"SideTieTakesTheLowerAndExactTargetStops",
                      {{10.00, 200}, {10.01, 500}, {10.02, 200}, {10.03, 100}},
                      {10.01, 10.01, 10.00}},
        // The same with one share more: 700 of 1001 is short of 70 %, one more level.
        ValueAreaCase{"OneShareShortTakesOneMore",
                      {{10.00, 200}, {10.01, 500}, {10.02, 200}, {10.03, 101}},
                      {10.01, 10.02, 10.00}},
        ValueAreaCase{"AllVolumeAboveThePoc",
                      {{10.00, 1000}, {10.01, 500}, {10.02, 300}, {10.03, 200}},
                      {10.00, 10.01, 10.00}},
        ValueAreaCase{"AllVolumeBelowThePoc",
                      {{10.00, 200}, {10.01, 300}, {10.02, 500}, {10.03, 1000}},
                      {10.03, 10.03, 10.02}},
        ValueAreaCase{"FlatProfileNeedsAllThree",
                      {{10.02, 100}, {10.01, 100}, {10.00, 100}},
                      {10.00, 10.02, 10.00}},
        ValueAreaCase{"AcrossOne",
                      {{0.9998, 100}, {0.9999, 300}, {1.0, 1000}, {1.01, 200}},
                      {1.0, 1.0, 0.9999}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The snapshot's cut to the busiest levels

TEST(VolumeProfileSnapshot, KeepsTheBusiestLevelsInPriceOrderAndTheWholeValueArea) {
  VolumeProfile profile;
  for (const auto& [price, size] : std::vector<std::pair<double, std::int64_t>>{
           {10.04, 100}, {10.03, 200}, {10.02, 100}, {10.01, 300}, {10.00, 100}}) {
    profile.add(price, size, Aggressor::Buy);
  }
  // Brings 10.01 to 350 on two sides. Levels are ranked by the sum of their sides, and the
  // snapshot must keep the split: 800 bought in all, 50 sold, a delta of 750.
  profile.add(10.01, 50, Aggressor::Sell);

  const ProfileSnapshot all = profile.snapshot(400);
  EXPECT_EQ(all.levels, profile.levels());
  EXPECT_EQ(all.buy_volume, 800);
  EXPECT_EQ(all.sell_volume, 50);
  EXPECT_EQ(all.delta, 750);

  // Three 100s tie for the last place: the lowest price is kept.
  EXPECT_EQ(prices_of(profile.snapshot(3).levels), (std::vector<double>{10.00, 10.01, 10.03}));
  EXPECT_EQ(prices_of(profile.snapshot(4).levels),
            (std::vector<double>{10.00, 10.01, 10.02, 10.03}));

  // The value area is the whole profile's, whatever the cut: 350, then 100 below ties
  // 100 above (the lower first), then 100 and 200 above: 750 of 850 passes 70 %.
  const ValueArea whole{10.01, 10.03, 10.00};
  EXPECT_EQ(all.value_area, whole);
  const ProfileSnapshot one = profile.snapshot(1);
  EXPECT_EQ(one.levels, (std::vector<ProfileLevel>{{10.01, 300, 50, 0}}));
  EXPECT_EQ(one.value_area, whole);
  // A cut to no levels at all is allowed. Only the list gets empty; the value area and the delta
  // still describe the whole profile.
  const ProfileSnapshot none = profile.snapshot(0);
  EXPECT_TRUE(none.levels.empty());
  EXPECT_EQ(none.value_area, whole);
  EXPECT_EQ(none.delta, 750);
}

// ---------------------------------------------------------------------------------------
// An independent check: the same trades through a plain ordered map, recomputed from
// scratch at every checkpoint.

class ReferenceProfile {
 public:
  // Plain sums without a stop at the int64 limit. The random sessions stay far from it: 100,000
  // trades of at most 2,000 shares make 200 million.
  struct Counts {
    std::int64_t buy = 0;
    std::int64_t sell = 0;
    std::int64_t neutral = 0;
    std::int64_t total() const { return buy + sell + neutral; }
  };

  void add(double price, std::int64_t size, Aggressor side) {
    // Has to come before the lookup, because operator[] creates a zeroed entry for a new key and a
    // skipped trade would leave an empty level behind. Prices must be finite, since nothing here
    // filters NaN or infinity; the random session gives only finite ones.
    if (size <= 0) return;
    Counts& counts = levels_[key_of(price)];
    (side == Aggressor::Buy ? counts.buy : side == Aggressor::Sell ? counts.sell : counts.neutral) +=
        size;
  }

  std::vector<ProfileLevel> levels() const {
    std::vector<ProfileLevel> out;
    // The map runs through its keys in ascending order, which gives the levels their price order
    // without a sort.
    for (const auto& [key, counts] : levels_) out.push_back(level_at(key, counts));
    return out;
  }

  // The pointer to member picks the side to add up, so one function serves buys, sells and neutral
  // volume.
  std::int64_t sum(std::int64_t Counts::*side) const {
    std::int64_t total = 0;
    for (const auto& entry : levels_) total += entry.second.*side;
    return total;
  }

  std::optional<ValueArea> value_area() const {
    if (levels_.empty()) return std::nullopt;
    std::int64_t session = 0;
    for (const auto& entry : levels_) session += entry.second.total();
    // std::max_element gives the first of equal maxima: the lowest price.
    const auto poc = std::max_element(levels_.begin(), levels_.end(), [](const auto& a, const auto& b) {
      return a.second.total() < b.second.total();
    });
    auto low = poc;
    auto high = poc;
    std::int64_t inside = poc->second.total();
    // In whole numbers, so no rounding can blur an exact hit: with 700 of 1000 the test is 70000 <
    // 70000, which is false, and the growth stops there.
    while (100 * inside < 70 * session) {
      const auto above = std::next(high);
      // With nothing left below, the area can only grow upward. There is a level above to read in
      // that case: if both ends were reached, inside would equal session and the loop would have
      // ended.
      if (low == levels_.begin()) {
        high = above;
        inside += high->second.total();
      } else if (above == levels_.end() ||
                 std::prev(low)->second.total() >= above->second.total()) {
        // Reached when nothing is left above or when the level below has at least as much volume.
        // The tie going down is a rule VolumeProfile has to share.
        --low;
        inside += low->second.total();
      } else {
        high = above;
        inside += high->second.total();
      }
    }
    return ValueArea{price_of(poc->first), price_of(high->first), price_of(low->first)};
  }

  // Every level ranked by volume then price, the first `count` put back in price order.
  std::vector<ProfileLevel> busiest(std::size_t count) const {
    // Copied into a vector because sort must move its elements, and a map's keys are const.
    std::vector<std::pair<std::int64_t, Counts>> ranked(levels_.begin(), levels_.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.second.total() != b.second.total()) return a.second.total() > b.second.total();
      return a.first < b.first;
    });
    // The min keeps resize from growing the vector, which would add levels at key 0 when fewer
    // than count are held.
    ranked.resize(std::min(count, ranked.size()));
    // Going through a map sorts the survivors by price again.
    std::map<std::int64_t, Counts> kept(ranked.begin(), ranked.end());
    std::vector<ProfileLevel> out;
    for (const auto& [key, counts] : kept) out.push_back(level_at(key, counts));
    return out;
  }


 private:
  // Cents from 1 up, ten-thousandths below, counted in ten-thousandths.
  static std::int64_t key_of(double price) {
    // Both kinds of key use the same unit, so they sort as prices do and meet at 1: 10.01 becomes
    // 1001 * 100 = 100100, 0.5012 becomes 5012, and 0.99996 becomes 10000, the same key as 1.0.
    return price >= 1.0 ? std::llround(price * 100.0) * 100 : std::llround(price * 10000.0);
  }
  // Key and divisor are both exact as doubles, so the one division gives the double nearest to the
  // decimal price. That is why levels can be compared with ==.
  static double price_of(std::int64_t key) { return static_cast<double>(key) / 10000.0; }
  static ProfileLevel level_at(std::int64_t key, const Counts& counts) {
    return {price_of(key), counts.buy, counts.sell, counts.neutral};
  }

  // The order of the keys carries much of this class: the lowest price at begin(), the neighbours
  // by next and prev, and the lower price winning a tie for the point of control.
  std::map<std::int64_t, Counts> levels_;
};

struct RandomRun {
  const char* name;
  double first_price;
  // The size of one step of the walk; the noise is given in parts of it as well.
  double tick;
};

class ProfileAgainstReference : public ::testing::TestWithParam<RandomRun> {};

TEST_P(ProfileAgainstReference, AgreesLevelByLevelOverALongRandomSession) {
  // A fixed seed repeats the same session on every run. The numbers are drawn with % instead of
  // the library's distributions, whose results may differ between implementations.
  std::mt19937_64 rng(20240611);
  // Prints off the tick by binary noise, by a sub-penny amount, or on a half tick.
  const double noise[] = {0.0, 0.0, 0.0, 1e-9, -1e-9, 0.3, -0.3, 0.5};
  VolumeProfile profile;
  ReferenceProfile reference;
  std::int64_t ticks = 0;
  for (int trade = 1; trade <= 100'000; ++trade) {
    // Moves by -2 to 2 ticks. The cast comes before the subtraction because rng() is unsigned and
    // would wrap below zero. The clamp keeps prices positive and the levels far fewer than
    // kMaxLevels, which matters since the reference does not drop any.
    ticks = std::clamp<std::int64_t>(ticks + static_cast<std::int64_t>(rng() % 5) - 2, -400, 400);
    const double price = GetParam().first_price +
                         (static_cast<double>(ticks) + noise[rng() % std::size(noise)]) * GetParam().tick;
    // Mostly round lots, some odd lots, now and then a size of 0 or less.
    const auto roll = rng() % 100;
    // Rolls 0 and 1 give sizes 0 and -1, which both profiles must ignore. Rolls 2 to 19 give 1 to
    // 99 shares, the rest 100 to 2,000 in hundreds.
    const std::int64_t size = roll < 2    ? -static_cast<std::int64_t>(roll)
                              : roll < 20 ? static_cast<std::int64_t>(1 + rng() % 99)
                                          : 100 * static_cast<std::int64_t>(1 + rng() % 20);
    const auto side = static_cast<Aggressor>(rng() % 3);
    profile.add(price, size, side);
    reference.add(price, size, side);

    // The reference works everything out anew, so it is asked only at every thousandth trade, a
    // hundred times per run.
    if (trade % 1000 != 0) continue;
    SCOPED_TRACE("after trade " + std::to_string(trade));
    const std::vector<ProfileLevel> expected = reference.levels();
    // Stops the test if the counts differ, since the loop below indexes both lists by the same i.
    ASSERT_EQ(profile.level_count(), expected.size());
    const std::vector<ProfileLevel> levels = profile.levels();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(levels[i], expected[i]) << "level " << i << " at " << expected[i].price;
    }
    ASSERT_EQ(profile.buy_volume(), reference.sum(&ReferenceProfile::Counts::buy));
    ASSERT_EQ(profile.sell_volume(), reference.sum(&ReferenceProfile::Counts::sell));
    ASSERT_EQ(profile.neutral_volume(), reference.sum(&ReferenceProfile::Counts::neutral));
    ASSERT_EQ(profile.value_area(), reference.value_area());
    const ProfileSnapshot cut = profile.snapshot(25);
    // Many levels can tie in volume, so this also checks that both sides settle the last places by
    // the lower price.
    ASSERT_EQ(cut.levels, reference.busiest(25));
    ASSERT_EQ(cut.value_area, reference.value_area());
    ASSERT_EQ(cut.delta, profile.buy_volume() - profile.sell_volume());
  }
  // The walk must have spread over more levels than the cut keeps.
  EXPECT_GT(profile.level_count(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Runs, ProfileAgainstReference,
                         ::testing::Values(RandomRun{"Cents", 25.00, 0.01},
                                           // Around 1: four decimals below, cents above.
                                           RandomRun{"AcrossOne", 1.00, 0.0002}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalis::flow
