// The session's traded volume by price: per level the bought, sold and neutral volume,
// the totals and their delta, the point of control and the value area. Kept from the
// connect (a new connect starts a new profile); plain data, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "domain/trade_aggressor.hpp"

namespace orvalis::flow {

// Levels are prices at the precision the page writes them: whole cents from 1 up, four
// decimals below 1. Each level is then one price label on the page, binary noise
// (10.010000001) joins its price, and sub-penny prints (a 10.005 midpoint, a 10.0012 fill)
// join the nearest cent instead of scattering into levels of their own, as a tick-sized
// profile should. The key counts ten-thousandths in both ranges, so 0.99996 and 1.00 share
// the level 1 and keys order as prices do. Rounding is half away from zero, saturated.
std::int64_t profile_price_key(double price) noexcept;

// The level price of a key: the double nearest its decimal (10.01, never 10.010000001).
inline double profile_key_price(std::int64_t key) noexcept {
  return static_cast<double>(key) / 10000.0;
}

struct ProfileLevel {
  double price = 0.0;
  std::int64_t buy = 0;
  std::int64_t sell = 0;
  std::int64_t neutral = 0;

  friend bool operator==(const ProfileLevel&, const ProfileLevel&) = default;
};

// Prices of three levels: the point of control (most volume), and the value area's high
// and low.
struct ValueArea {
  double poc = 0.0;
  double vah = 0.0;
  double val = 0.0;

  friend bool operator==(const ValueArea&, const ValueArea&) = default;
};

struct ProfileSnapshot {
  std::vector<ProfileLevel> levels;     // ascending by price
  std::optional<ValueArea> value_area;  // absent with no volume
  std::int64_t buy_volume = 0;
  std::int64_t sell_volume = 0;
  std::int64_t delta = 0;
};

class VolumeProfile {
 public:
  static constexpr std::int64_t kValueAreaPercent = 70;

  // One trade: its size goes to its price's level on the aggressor's side. A size of 0 or
  // less, or a price that is not finite, adds nothing (and changes nothing). Sums pin at
  // the int64 limit instead of wrapping.
  void add(double price, std::int64_t size, Aggressor side);

  std::int64_t buy_volume() const noexcept { return buy_volume_; }
  std::int64_t sell_volume() const noexcept { return sell_volume_; }
  std::int64_t neutral_volume() const noexcept { return neutral_volume_; }
  std::int64_t delta() const noexcept { return buy_volume_ - sell_volume_; }
  std::size_t level_count() const noexcept { return levels_.size(); }

  // Every level, ascending by price.
  std::vector<ProfileLevel> levels() const;

  // The point of control is the level with the most volume (buy, sell and neutral
  // together), the lower price on a tie.
  //
  // The value area starts at the point of control and grows one level at a time until it
  // holds at least 70 % of the session's volume (compared exactly, in integers). Each step
  // takes the next level above the area or the next level below it, whichever has more
  // volume, the one below (the lower price) on a tie, or the only one left once a side is
  // used up. "Next" means the next price that has traded: prices without trades are not
  // levels, so a gap of empty prices is stepped over, neither stopping the area on that
  // side nor counting as a step of no volume. Reaching 70 % exactly ends the growth: no
  // further level is added. VAH and VAL are the highest and lowest price of the area.
  //
  // Absent while the profile has no volume.
  std::optional<ValueArea> value_area() const;

  // The levels cut to the `max_levels` busiest (most volume; on equal volume the lower
  // price is kept), ascending by price, with the value area and the totals. The value
  // area is always that of every level, whether or not they are all in the cut.
  ProfileSnapshot snapshot(std::size_t max_levels) const;

  // Whether a trade was added since the last take_changed(); clears the mark, so that
  // whoever publishes the profile does so only when it changed.
  bool take_changed() noexcept {
    const bool was = changed_;
    changed_ = false;
    return was;
  }
  bool changed() const noexcept { return changed_; }

 private:
  struct Level {
    std::int64_t key = 0;
    std::int64_t buy = 0;
    std::int64_t sell = 0;
    std::int64_t neutral = 0;
    std::int64_t total = 0;
  };

  static bool lower_price(const Level* a, const Level* b) noexcept { return a->key < b->key; }
  std::vector<const Level*> by_price() const;
  static std::optional<ValueArea> value_area_of(const std::vector<const Level*>& by_price);
  static ProfileLevel to_profile_level(const Level& level);

  std::vector<Level> levels_;  // in the order of their first trade
  std::unordered_map<std::int64_t, std::uint32_t> index_;  // key -> place in levels_
  std::uint32_t last_ = 0;  // the level of the latest trade: prints cluster at a price
  std::int64_t buy_volume_ = 0;
  std::int64_t sell_volume_ = 0;
  std::int64_t neutral_volume_ = 0;
  bool changed_ = false;
};

}  // namespace orvalis::flow
