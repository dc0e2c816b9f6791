/*
 * Adds up traded size by price key and side in an ordered map of bounded size, and derives a value
 * area and a snapshot from it. add turns the price into a key, finds the level through latest_ or
 * a map search, then updates the level and the side totals. near_latest dereferences the iterator
 * in latest_, so erasing a level must unset it until level_for points it at a held level again.
 */
#include "domain/volume_profile.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "domain/saturating.hpp"

namespace orvalis::flow {

using domain::add_saturating;

std::int64_t profile_price_key(double price) noexcept {
  // Keys are in ten-thousandths: below 1 all four decimals count, from 1 up only whole cents. So
  // 0.1234 gives 1234, and 12.346 gives 1235 cents and the key 123500. The negated test also sends
  // NaN this way, where rounding yields 0.
  if (!(price >= 1.0)) return domain::round_saturating(price * 10000.0);
  const std::int64_t cents = domain::round_saturating(price * 100.0);
  std::int64_t key;
  // Cents are positive here, so an overflow can only be upwards and pins at the maximum.
  if (__builtin_mul_overflow(cents, std::int64_t{100}, &key)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return key;
}

void VolumeProfile::add(double price, std::int64_t size, Aggressor side) {
  if (size <= 0 || !std::isfinite(price)) return;
  const std::int64_t key = profile_price_key(price);
  Level* level = latest_.set ? near_latest(key) : nullptr;
  if (!level) level = level_for(key);
  switch (side) {
    case Aggressor::Buy:
      // Without a level, when the profile keeps none, the trade still counts in the side totals.
      if (level) level->buy = add_saturating(level->buy, size);
      buy_volume_ = add_saturating(buy_volume_, size);
      break;
    case Aggressor::Sell:
      if (level) level->sell = add_saturating(level->sell, size);
      sell_volume_ = add_saturating(sell_volume_, size);
      break;
    case Aggressor::Neutral:
      if (level) level->neutral = add_saturating(level->neutral, size);
      neutral_volume_ = add_saturating(neutral_volume_, size);
      break;
  }
  if (level) level->total = add_saturating(level->total, size);
  changed_ = true;
}

// The level of `key` when it is the latest trade's or a held level next to it: prices move
// a tick at a time, so most trades find their level here without a search.
VolumeProfile::Level* VolumeProfile::near_latest(std::int64_t key) {
  auto at = latest_.at;
  if (key > at->first) {
    // Only one step is tried, on a copy of the iterator, so a miss leaves latest_ as it was. From
    // 100100, key 100200 is found only if it is the next held level.
    if (++at == levels_.end() || at->first != key) return nullptr;
  } else if (key < at->first) {
    if (at == levels_.begin() || (--at)->first != key) return nullptr;
  }
  latest_.at = at;
  return &at->second;
}

// The level of `key`, made when new; none when the profile keeps no levels at all.
VolumeProfile::Level* VolumeProfile::level_for(std::int64_t key) {
  auto at = levels_.lower_bound(key);
  if (at == levels_.end() || at->first != key) {
    if (levels_.size() >= max_levels_) {
      if (max_levels_ == 0) return nullptr;
      drop_farthest_from(key);
      // The erase may have removed the very level `at` pointed to, so the insertion hint is looked
      // up again.
      at = levels_.lower_bound(key);
    }
    at = levels_.emplace_hint(at, key, Level{});
  }
  latest_.at = at;
  latest_.set = true;
  return &at->second;
}

void VolumeProfile::drop_farthest_from(std::int64_t key) {
  const auto lowest = levels_.begin();
  const auto highest = std::prev(levels_.end());
  // Distances as unsigned: keys span the whole int64 range, their difference does not fit.
  const auto below = key > lowest->first
                         ? static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(lowest->first)
                         : 0;
  const auto above = key < highest->first
                         ? static_cast<std::uint64_t>(highest->first) - static_cast<std::uint64_t>(key)
                         : 0;
  // With ends 100 and 300 and key 250 the distances are 150 and 50, so 100 goes; a tie also drops
  // the lowest. The erased volume stays in the side totals.
  levels_.erase(below >= above ? lowest : highest);
  latest_.set = false;
}

ProfileLevel VolumeProfile::to_profile_level(const Levels::value_type& level) {
  return {profile_key_price(level.first), level.second.buy, level.second.sell, level.second.neutral};
}

std::vector<ProfileLevel> VolumeProfile::levels() const {
  std::vector<ProfileLevel> out;
  out.reserve(levels_.size());
  for (const auto& level : levels_) out.push_back(to_profile_level(level));
  return out;
}

std::optional<ValueArea> VolumeProfile::value_area() const {
  if (levels_.empty()) return std::nullopt;
  // Level totals are each at most INT64_MAX: their sum, times 100, fits 128 bits.
  __int128 session = 0;
  auto poc = levels_.begin();
  for (auto it = levels_.begin(); it != levels_.end(); ++it) {
    session += it->second.total;
    if (it->second.total > poc->second.total) poc = it;  // strict: ties keep the lower
  }
  // Both sides of the comparison are scaled by 100, which keeps it in exact integers.
  const __int128 target = session * kValueAreaPercent;
  auto low = poc;
  auto high = poc;
  __int128 inside = poc->second.total;
  // Below 70 % there is always volume outside the area, so a level to take.
  while (inside * 100 < target) {
    const auto above = std::next(high);
    const bool can_go_down = low != levels_.begin();
    const bool can_go_up = above != levels_.end();
    // The area grows by the busier neighbour, downwards on a tie. Totals of 20, 50 and 30 from low
    // to high start at 50 of 100, take the 30 above and stop at 80.
    if (can_go_down && (!can_go_up || std::prev(low)->second.total >= above->second.total)) {
      inside += (--low)->second.total;
    } else {
      high = above;
      inside += high->second.total;
    }
  }
  return ValueArea{profile_key_price(poc->first), profile_key_price(high->first),
                   profile_key_price(low->first)};
}

ProfileSnapshot VolumeProfile::snapshot(std::size_t max_levels) const {
  ProfileSnapshot out;
  // Worked out from all held levels, so max_levels shortens the list without shifting the area.
  out.value_area = value_area();
  out.buy_volume = buy_volume_;
  out.sell_volume = sell_volume_;
  out.delta = delta();

  if (max_levels >= levels_.size()) {
    out.levels = levels();
    return out;
  }
  std::vector<const Levels::value_type*> ranked;
  ranked.reserve(levels_.size());
  for (const auto& level : levels_) ranked.push_back(&level);
  auto busier = [](const Levels::value_type* a, const Levels::value_type* b) {
    return a->second.total != b->second.total ? a->second.total > b->second.total : a->first < b->first;
  };
  const auto cut = ranked.begin() + static_cast<std::ptrdiff_t>(max_levels);
  // The early return above guarantees that `cut` points at an element. nth_element only parts the
  // busiest levels from the rest, in no order, so the survivors are sorted by price afterwards.
  std::nth_element(ranked.begin(), cut, ranked.end(), busier);
  ranked.erase(cut, ranked.end());
  std::sort(ranked.begin(), ranked.end(),
            [](const Levels::value_type* a, const Levels::value_type* b) { return a->first < b->first; });
  out.levels.reserve(ranked.size());
  for (const auto* level : ranked) out.levels.push_back(to_profile_level(*level));
  return out;
}

}  // namespace orvalis::flow
