#include "domain/volume_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/saturating.hpp"

namespace orvalis::flow {

using domain::add_saturating;

std::int64_t profile_price_key(double price) noexcept {
  if (!(price >= 1.0)) return domain::round_saturating(price * 10000.0);
  const std::int64_t cents = domain::round_saturating(price * 100.0);
  std::int64_t key;
  if (__builtin_mul_overflow(cents, std::int64_t{100}, &key)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return key;
}

void VolumeProfile::add(double price, std::int64_t size, Aggressor side) {
  if (size <= 0 || !std::isfinite(price)) return;
  const std::int64_t key = profile_price_key(price);
  if (levels_.empty() || levels_[last_].key != key) {
    const auto [at, inserted] = index_.try_emplace(key, static_cast<std::uint32_t>(levels_.size()));
    if (inserted) levels_.push_back(Level{.key = key});
    last_ = at->second;
  }
  Level& level = levels_[last_];
  switch (side) {
    case Aggressor::Buy:
      level.buy = add_saturating(level.buy, size);
      buy_volume_ = add_saturating(buy_volume_, size);
      break;
    case Aggressor::Sell:
      level.sell = add_saturating(level.sell, size);
      sell_volume_ = add_saturating(sell_volume_, size);
      break;
    case Aggressor::Neutral:
      level.neutral = add_saturating(level.neutral, size);
      neutral_volume_ = add_saturating(neutral_volume_, size);
      break;
  }
  level.total = add_saturating(level.total, size);
  changed_ = true;
}

std::vector<const VolumeProfile::Level*> VolumeProfile::by_price() const {
  std::vector<const Level*> sorted;
  sorted.reserve(levels_.size());
  for (const Level& level : levels_) sorted.push_back(&level);
  std::sort(sorted.begin(), sorted.end(), lower_price);
  return sorted;
}

ProfileLevel VolumeProfile::to_profile_level(const Level& level) {
  return {profile_key_price(level.key), level.buy, level.sell, level.neutral};
}

std::vector<ProfileLevel> VolumeProfile::levels() const {
  std::vector<ProfileLevel> out;
  out.reserve(levels_.size());
  for (const Level* level : by_price()) out.push_back(to_profile_level(*level));
  return out;
}

std::optional<ValueArea> VolumeProfile::value_area() const { return value_area_of(by_price()); }

std::optional<ValueArea> VolumeProfile::value_area_of(const std::vector<const Level*>& by_price) {
  if (by_price.empty()) return std::nullopt;
  // Level totals are each at most INT64_MAX: their sum, times 100, fits 128 bits.
  __int128 session = 0;
  std::size_t poc = 0;
  for (std::size_t i = 0; i < by_price.size(); ++i) {
    session += by_price[i]->total;
    if (by_price[i]->total > by_price[poc]->total) poc = i;  // strict: ties keep the lower
  }
  const __int128 target = session * VolumeProfile::kValueAreaPercent;
  std::size_t low = poc;
  std::size_t high = poc;
  __int128 inside = by_price[poc]->total;
  // Below 70 % there is always volume outside the area, so a level to take.
  while (inside * 100 < target) {
    const bool can_go_down = low > 0;
    const bool can_go_up = high + 1 < by_price.size();
    if (can_go_down &&
        (!can_go_up || by_price[low - 1]->total >= by_price[high + 1]->total)) {
      inside += by_price[--low]->total;
    } else {
      inside += by_price[++high]->total;
    }
  }
  return ValueArea{profile_key_price(by_price[poc]->key), profile_key_price(by_price[high]->key),
                   profile_key_price(by_price[low]->key)};
}

ProfileSnapshot VolumeProfile::snapshot(std::size_t max_levels) const {
  ProfileSnapshot out;
  std::vector<const Level*> sorted = by_price();
  out.value_area = value_area_of(sorted);
  out.buy_volume = buy_volume_;
  out.sell_volume = sell_volume_;
  out.delta = delta();

  if (max_levels < sorted.size()) {
    auto busier = [](const Level* a, const Level* b) {
      return a->total != b->total ? a->total > b->total : a->key < b->key;
    };
    const auto cut = sorted.begin() + static_cast<std::ptrdiff_t>(max_levels);
    std::nth_element(sorted.begin(), cut, sorted.end(), busier);
    sorted.erase(cut, sorted.end());
    std::sort(sorted.begin(), sorted.end(), lower_price);
  }
  out.levels.reserve(sorted.size());
  for (const Level* level : sorted) out.levels.push_back(to_profile_level(*level));
  return out;
}

}  // namespace orvalis::flow
