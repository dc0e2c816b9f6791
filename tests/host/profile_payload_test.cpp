// The "volume-profile" payload: its JSON text, and its cut to the busiest levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "contract/profile_payload.hpp"

namespace orvalis_gui {
namespace {

using orvalis::flow::Aggressor;
using orvalis::flow::VolumeProfile;

TEST(ProfilePayload, WritesLevelsInPriceOrderWithTheValueAreaAndTotals) {
  VolumeProfile profile;
  profile.add(10.03, 200, Aggressor::Buy);
  profile.add(10.010000001, 300, Aggressor::Buy);
  profile.add(10.01, 200, Aggressor::Sell);
  profile.add(9.99, 150, Aggressor::Sell);
  profile.add(9.99, 50, Aggressor::Neutral);
  profile.add(0.5012, 10, Aggressor::Buy);
  // 500 at the POC, then 9.99 and 10.03 tie at 200: the lower makes 700 of 910, past 70 %.
  EXPECT_EQ(to_json(make_volume_profile_payload(profile)),
            R"({"levels":[{"price":0.5012,"buy":10,"sell":0,"neutral":0},)"
            R"({"price":9.99,"buy":0,"sell":150,"neutral":50},)"
            R"({"price":10.01,"buy":300,"sell":200,"neutral":0},)"
            R"({"price":10.03,"buy":200,"sell":0,"neutral":0}],)"
            R"("poc":10.01,"vah":10.01,"val":9.99,"buy_volume":510,"sell_volume":350,"delta":160})");
}

TEST(ProfilePayload, NothingTradedWritesNullPrices) {
  EXPECT_EQ(to_json(make_volume_profile_payload(VolumeProfile{})),
            R"({"levels":[],"poc":null,"vah":null,"val":null,"buy_volume":0,"sell_volume":0,"delta":0})");
  VolumeProfilePayload broken;
  broken.levels = {{std::nan(""), 1, 2, 3}};
  broken.poc = INFINITY;
  EXPECT_EQ(to_json(broken),
            R"({"levels":[{"price":null,"buy":1,"sell":2,"neutral":3}],"poc":null,"vah":null,"val":null,)"
            R"("buy_volume":0,"sell_volume":0,"delta":0})");
}

// 450 levels, level i at 20.00 + i cents holding 1000 + i shares: the cut keeps the top 400.
TEST(ProfilePayload, CarriesAtMostTheFourHundredBusiestLevels) {
  ASSERT_EQ(kProfileMaxLevels, 400u);
  VolumeProfile profile;
  for (int i = 0; i < 450; ++i) {
    profile.add(20.00 + 0.01 * i, 1000 + i, i % 2 ? Aggressor::Buy : Aggressor::Sell);
  }
  const VolumeProfilePayload payload = make_volume_profile_payload(profile);
  ASSERT_EQ(payload.levels.size(), 400u);
  // The 50 least busy are the 50 lowest prices here.
  for (std::size_t i = 0; i < payload.levels.size(); ++i) {
    const auto& level = payload.levels[i];
    ASSERT_EQ(level.price, std::round((20.50 + 0.01 * static_cast<double>(i)) * 100) / 100) << i;
    ASSERT_EQ(level.buy + level.sell, 1050 + static_cast<std::int64_t>(i)) << i;
  }
  EXPECT_EQ(payload.poc, 24.49);
  EXPECT_EQ(payload.vah, 24.49);
  EXPECT_EQ(payload.val, profile.value_area()->val);
  EXPECT_EQ(payload.buy_volume, profile.buy_volume());
  EXPECT_EQ(payload.delta, profile.delta());
}

}  // namespace
}  // namespace orvalis_gui
