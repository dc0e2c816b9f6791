// The session's traded volume by price: per level the bought, sold and neutral volume,
// the totals and their delta, the point of control and the value area. Kept from the
// connect (a new connect starts a new profile); plain data, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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
  // The most levels a profile keeps: a session's range in cents, even a wide one, is a few
  // thousand; this many only a relay gone wrong sends.
  static constexpr std::size_t kMaxLevels = 20'000;

  explicit VolumeProfile(std::size_t max_levels = kMaxLevels) : max_levels_(max_levels) {}

  // One trade: its size goes to its price's level on the aggressor's side. A size of 0 or
  // less, or a price that is not finite, adds nothing (and changes nothing). Sums pin at
  // the int64 limit instead of wrapping. A trade at a new price when the profile holds its
  // most levels first drops the level farthest in price from it (the lower on a tie): the
  // profile follows the market, and the dropped volume stays in the session's totals.
  void add(double price, std::int64_t size, Aggressor side);

  std::int64_t buy_volume() const noexcept { return buy_volume_; }
  std::int64_t sell_volume() const noexcept { return sell_volume_; }
  std::int64_t neutral_volume() const noexcept { return neutral_volume_; }
  std::int64_t delta() const noexcept { return buy_volume_ - sell_volume_; }
  std::size_t level_count() const noexcept { return levels_.size(); }
  std::size_t max_levels() const noexcept { return max_levels_; }

  // Every level, ascending by price.
  std::vector<ProfileLevel> levels() const;

  // The point of control is the level with the most volume (buy, sell and neutral
  // together), the lower price on a tie.
  //
  // The value area starts at the point of control and grows one level at a time until it
  // holds at least 70 % of the levels' volume (compared exactly, in integers). Each step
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
  // area is always that of every level, whether or not they are all in the cut. Linear in
  // the levels: they are kept in price order.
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
    std::int64_t buy = 0;
    std::int64_t sell = 0;
    std::int64_t neutral = 0;
    std::int64_t total = 0;
  };
  using Levels = std::map<std::int64_t, Level>;  // by key, so by price

  // The level of the latest trade: prints cluster at a price and move a tick at a time, so
  // most trades need no search. It points into this profile's map: a copy (or move) starts without it.
  struct Latest {
    Levels::iterator at{};
    bool set = false;
    Latest() = default;
    Latest(const Latest&) noexcept {}
    Latest& operator=(const Latest&) noexcept {
      set = false;
      return *this;
    }
  };

  Level* near_latest(std::int64_t key);
  Level* level_for(std::int64_t key);
  void drop_farthest_from(std::int64_t key);
  static ProfileLevel to_profile_level(const Levels::value_type& level);

  std::size_t max_levels_;
  Levels levels_;
  Latest latest_;
  std::int64_t buy_volume_ = 0;
  std::int64_t sell_volume_ = 0;
  std::int64_t neutral_volume_ = 0;
  bool changed_ = false;
};

}  // namespace orvalis::flow
