/*
 * Keeps per-price state that depth changes update at once, while prints only queue up until
 * close_interval() weighs them against the size changes of the same interval. level_at() lists
 * each level touched in between, so a close works through those, moves the result into the window
 * sums and then lets old entries expire. The touched list and the window hold raw pointers into
 * levels_, which is why a level is erased only after idle() agrees. The key functions work in
 * integer grid steps, and exchanges_between() reads the book directly, sharing only the grid with
 * the ladder.
 */
#include "domain/price_ladder.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "domain/saturating.hpp"
#include "domain/volume_profile.hpp"

namespace orvalis::ladder {

using domain::add_saturating;

namespace {

constexpr std::int64_t kOneDollar = 10'000;  // the key of 1.00
constexpr std::int64_t kCent = 100;

}  // namespace

std::int64_t grid_key(double price) noexcept { return flow::profile_price_key(price); }

double grid_price(std::int64_t key) noexcept { return flow::profile_key_price(key); }

// From 9999 the next key is 10000, from 10000 it is 10100, and an off-grid 10050 also goes to
// 10100. A key within a cent of the integer limit stays put, since stepping could overflow.
std::int64_t key_above(std::int64_t key) noexcept {
  if (key < kOneDollar) return key + 1;
  if (key > std::numeric_limits<std::int64_t>::max() - kCent) return key;
  return (key / kCent + 1) * kCent;
}

// The 1.00 key itself steps down by 1, to 9999, because the finer grid starts right below it;
// 10050 drops to 10000 and 10100 does too.
std::int64_t key_below(std::int64_t key) noexcept {
  if (key <= 0) return 0;
  if (key <= kOneDollar) return key - 1;
  return key % kCent != 0 ? key - key % kCent : key - kCent;
}

// Computes the move in at most three parts instead of looping, so huge step counts cost nothing.
// Up 4 from 9998: two fine steps reach 10000, key_above() gives 10100, and the last step gives
// 10200.
std::int64_t key_moved(std::int64_t key, std::int64_t steps) noexcept {
  if (steps > 0) {
    if (key < kOneDollar) {
      const std::int64_t up = std::min(steps, kOneDollar - key);
      key += up;
      steps -= up;
    }
    if (steps == 0) return key;
    // The first coarse step goes through key_above() so that an off-grid key lands on a whole
    // cent; the remaining steps can then be a plain multiple of kCent.
    key = key_above(key);
    --steps;
    std::int64_t span;
    if (__builtin_mul_overflow(steps, kCent, &span)) return std::numeric_limits<std::int64_t>::max();
    return add_saturating(key, span);
  }
  steps = -steps;
  if (steps == 0) return key;
  // Down 4 from 10250: key_below() gives 10200, two whole cents reach 10000, and the step left
  // over is a fine one, to 9999.
  if (key > kOneDollar) {
    key = key_below(key);
    --steps;
    const std::int64_t down = std::min(steps, (key - kOneDollar) / kCent);
    key -= down * kCent;
    steps -= down;
  }
  return std::max<std::int64_t>(0, key - steps);
}

PriceLadder::PriceLadder(std::size_t max_levels) : max_levels_(max_levels) {}

// Finds or creates the level and puts it on this interval's list. Returns nullptr only for a new
// price once max_levels_ is reached; prices already held keep working.
PriceLadder::Level* PriceLadder::level_at(std::int64_t key) {
  auto at = levels_.find(key);
  if (at == levels_.end()) {
    if (levels_.size() >= max_levels_) return nullptr;
    at = levels_.emplace(key, Level{}).first;
  }
  Level& level = at->second;
  // The flag keeps a level from being listed twice, which would make close_interval() process it
  // again, possibly after it was erased.
  if (!level.touched) {
    level.touched = true;
    touched_.emplace_back(key, &level);
  }
  return &level;
}

void PriceLadder::change_size(book::Side side, std::int64_t key, std::int64_t delta) {
  Level* level = level_at(key);
  if (!level) return;
  SideState& state = side == book::Side::Bid ? level->bid : level->ask;
  state.size = add_saturating(state.size, delta);
  if (delta > 0) {
    state.added = add_saturating(state.added, delta);
  } else {
    state.removed = add_saturating(state.removed, -delta);
  }
}

// A row that stays on its key books only the difference: 300 to 500 adds 200, not 300 removed and
// 500 added. A row that moves from 10.01 to 10.02 takes its whole size off the old key and puts it
// on the new one.
void PriceLadder::on_depth(book::Side side, RowState before, RowState after) {
  if (before.size > 0 && after.size > 0) {
    const std::int64_t key = grid_key(after.price);
    if (grid_key(before.price) == key) {
      // The common case: a size changed in place.
      if (after.size != before.size) change_size(side, key, after.size - before.size);
      return;
    }
  }
  if (before.size > 0) change_size(side, grid_key(before.price), -before.size);
  if (after.size > 0) change_size(side, grid_key(after.price), after.size);
}

// The last price moves at once, but volume waits for the close. A non-finite price is dropped
// here, before it can be turned into a key.
void PriceLadder::on_trade(const Print& print) {
  if (print.size <= 0 || !std::isfinite(print.price)) return;
  prints_.push_back(print);
  last_price_ = grid_price(grid_key(print.price));
}

std::vector<std::uint64_t> PriceLadder::close_interval(std::int64_t now_ms) {
  std::vector<std::uint64_t> hidden_prints;
  // Prints go first because they may touch levels that had no depth change, and the loop over
  // touched_ below has to see those as well.
  for (const Print& print : prints_) {
    Level* level = level_at(grid_key(print.price));
    if (!level) continue;
    SideState* hit = nullptr;
    switch (print.side) {
      case flow::Aggressor::Buy:
        level->buy = add_saturating(level->buy, print.size);
        hit = &level->ask;
        break;
      case flow::Aggressor::Sell:
        level->sell = add_saturating(level->sell, print.size);
        hit = &level->bid;
        break;
      case flow::Aggressor::Neutral:
        // Either side may have been taken: both may count it as consumed, neither as hidden.
        level->neutral = add_saturating(level->neutral, print.size);
        level->bid.hit = add_saturating(level->bid.hit, print.size);
        level->ask.hit = add_saturating(level->ask.hit, print.size);
        break;
    }
    // A neutral print names no single side, so it cannot be tested for hidden size.
    if (!hit) continue;
    hit->hit = add_saturating(hit->hit, print.size);
    const Run* run = live_run(*hit);
    // With 100 resting at the start and 50 added, 150 was shown: a print of 120 fits, and a
    // following 60 brings traded to 180, so its id is returned. A live run supplies the totals of
    // its earlier intervals, and hit->hit already includes this print.
    const std::int64_t shown = add_saturating(run ? run->shown : hit->start, hit->added);
    const std::int64_t traded = add_saturating(run ? run->hit : 0, hit->hit);
    if (shown > 0 && traded > shown) {
      hidden_prints.push_back(print.id);
      hit->hidden = true;
    }
  }

  for (const auto& [key, touched] : touched_) {
    Level& level = *touched;
    WindowEntry entry{now_ms, key, &level, 0, 0, 0, 0, 0};
    for (SideState* state : {&level.bid, &level.ask}) {
      // If 300 went away and 200 traded, 200 is consumed and 100 pulled. Trading with no decrease
      // consumes nothing.
      const std::int64_t consumed = std::min(state->removed, state->hit);
      entry.added = add_saturating(entry.added, state->added);
      entry.pulled = add_saturating(entry.pulled, state->removed - consumed);
      entry.consumed = add_saturating(entry.consumed, consumed);
      if (state->hidden) ++entry.hidden;
      Run* run = live_run(*state);
      // A new run begins with the size at the interval's start, so this must happen before
      // state->start is overwritten below. This interval's additions and trades are then added as
      // for an older run.
      if (!run && state->hit > 0) run = &state->run.emplace(Run{state->start, state->start, 0, false, 0});
      if (run) {
        run->shown = add_saturating(run->shown, state->added);
        if (state->hit > 0) {
          run->hit = add_saturating(run->hit, state->hit);
          run->last_ms = now_ms;
        }
        run->consumed = run->consumed || consumed > 0;
        // A run that began at 500 and was traded down to 300 counts one refill when a close finds
        // 500 or more resting. Clearing consumed keeps that same size from counting again until
        // trades take more. A run that began at 0 is left out, as any size would satisfy the
        // comparison.
        if (run->consumed && run->start > 0 && state->size >= run->start) {
          ++entry.refills;
          run->consumed = false;
        }
      } else {
        state->run.reset();
      }
      state->start = state->size;
      state->added = state->removed = state->hit = 0;
      state->hidden = false;
    }
    // Cleared before idle() is asked, since a touched level never counts as idle.
    level.touched = false;
    if (entry.added || entry.pulled || entry.consumed || entry.refills || entry.hidden) {
      level.added = add_saturating(level.added, entry.added);
      level.pulled = add_saturating(level.pulled, entry.pulled);
      level.consumed = add_saturating(level.consumed, entry.consumed);
      level.refills += entry.refills;
      level.hidden += entry.hidden;
      // Each window entry holds its level in the map through this count; expire() gives it back.
      ++level.history;
      window_.push_back(entry);
    }
    if (idle(level)) levels_.erase(key);
  }
  touched_.clear();
  prints_.clear();
  last_close_ms_ = now_ms;
  expire(now_ms);
  return hidden_prints;
}

// Entries are appended at each close, so the oldest are in front. One closed at 5000 leaves at a
// close of 15000 or later, and its amounts come off the level's sums.
void PriceLadder::expire(std::int64_t now_ms) {
  while (!window_.empty() && window_.front().at_ms <= now_ms - kWindowMs) {
    const WindowEntry& entry = window_.front();
    Level& level = *entry.level;
    level.added -= entry.added;
    level.pulled -= entry.pulled;
    level.consumed -= entry.consumed;
    level.refills -= entry.refills;
    level.hidden -= entry.hidden;
    --level.history;
    // The erase comes before pop_front() because entry refers into the window.
    if (idle(level)) levels_.erase(entry.key);
    window_.pop_front();
  }
}

// Traded volume is never cleared, so a price that has traded stays in the map even when its book
// is empty.
bool PriceLadder::idle(const Level& level) noexcept {
  return level.bid.size == 0 && level.ask.size == 0 && level.buy == 0 && level.sell == 0 && level.neutral == 0 &&
         level.history == 0 && !level.touched;
}

void PriceLadder::reset_book(const book::L2Book& book) {
  // Entries go before the history counts are zeroed, as they point at levels that the final erase
  // may remove.
  window_.clear();
  for (auto& [key, level] : levels_) {
    level.bid = {};
    level.ask = {};
    level.added = level.pulled = level.consumed = 0;
    level.refills = level.hidden = level.history = 0;
  }
  const auto seed = [&](const book::SideRows& rows, SideState Level::*side) {
    for (const auto& [position, row] : rows) {
      if (row.size <= 0) continue;
      const std::int64_t key = grid_key(row.price);
      auto at = levels_.find(key);
      if (at == levels_.end()) {
        if (levels_.size() >= max_levels_) continue;
        at = levels_.emplace(key, Level{}).first;
      }
      SideState& state = at->second.*side;
      state.size = add_saturating(state.size, row.size);
      // Setting start along with size makes the seeded size count as already resting, not as added
      // in this interval. Rows sharing a key sum up.
      state.start = state.size;
    }
  };
  seed(book.bids(), &Level::bid);
  seed(book.asks(), &Level::ask);
  // Levels touched this interval stay listed (their flags are still set) and close as usual.
  std::erase_if(levels_, [](const auto& entry) { return idle(entry.second); });
}

// The map has no order, so matching levels are collected and sorted. The refill mark needs
// kRefillsToMark refills but only one hidden count.
std::vector<LadderRow> PriceLadder::rows(std::int64_t low_key, std::int64_t high_key) const {
  std::vector<std::pair<std::int64_t, const Level*>> held;
  for (const auto& [key, level] : levels_) {
    if (key >= low_key && key <= high_key) held.emplace_back(key, &level);
  }
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<LadderRow> out;
  out.reserve(held.size());
  for (const auto& [key, level] : held) {
    out.push_back({grid_price(key), level->bid.size, level->ask.size, level->buy, level->sell, level->added,
                   level->pulled, level->consumed, level->refills >= kRefillsToMark || level->hidden > 0});
  }
  return out;
}

// The descending map yields the highest price first, and prices with no positive size in range get
// no entry.
std::vector<PriceExchanges> exchanges_between(const book::L2Book& book, std::int64_t low_key,
                                              std::int64_t high_key) {
  std::map<std::int64_t, PriceExchanges, std::greater<>> by_key;
  using Sizes = std::vector<std::pair<std::string, std::int64_t>>;
  const auto gather = [&](const book::SideRows& rows, Sizes PriceExchanges::*side) {
    for (const auto& [position, row] : rows) {
      const std::int64_t key = grid_key(row.price);
      if (row.size <= 0 || key < low_key || key > high_key) continue;
      PriceExchanges& at = by_key[key];
      at.key = key;
      Sizes& sizes = at.*side;
      const auto same = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first == row.exchange; });
      if (same == sizes.end()) {
        sizes.emplace_back(row.exchange, row.size);
      } else {
        same->second = add_saturating(same->second, row.size);
      }
    }
  };
  gather(book.bids(), &PriceExchanges::bid);
  gather(book.asks(), &PriceExchanges::ask);
  std::vector<PriceExchanges> out;
  out.reserve(by_key.size());
  // Equal sizes are ordered by exchange name, so the result does not depend on row order.
  const auto larger = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
  for (auto& [key, at] : by_key) {
    std::sort(at.bid.begin(), at.bid.end(), larger);
    std::sort(at.ask.begin(), at.ask.end(), larger);
    out.push_back(std::move(at));
  }
  return out;
}

}  // namespace orvalis::ladder
