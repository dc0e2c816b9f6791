#include "domain/book.hpp"

#include <algorithm>

#include "domain/saturating.hpp"

namespace orvalis::book {

std::int64_t price_key(double price) noexcept {
  return domain::round_saturating(price * 10000.0);
}

L2Book::L2Book(std::string_view symbol, BookLimits limits) : symbol_(symbol), limits_(limits) {}

namespace {

// The longest start of `name` within `limit` bytes that ends on a character boundary, so
// the cut name is still UTF-8.
std::size_t utf8_cut(const std::string& name, std::size_t limit) {
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

Applied L2Book::apply(DepthUpdate update) {
  SideRows& rows = update.side == Side::Bid ? bids_ : asks_;
  if (update.operation == DepthOperation::Delete || update.size == 0) {
    rows.erase(update.position);
    ++update_count_;
    return Applied::Whole;
  }
  // The common case pays two comparisons; the rest is out of its way.
  if (rows.size() >= limits_.rows_per_side || update.exchange.size() > limits_.exchange_bytes) [[unlikely]] {
    return apply_at_limits(rows, std::move(update));
  }
  BookRow& row = rows[update.position];
  row.exchange = std::move(update.exchange);
  row.price = update.price;
  row.size = update.size;
  ++update_count_;
  return Applied::Whole;
}

Applied L2Book::apply_at_limits(SideRows& rows, DepthUpdate update) {
  BookRow* row;
  if (rows.size() < limits_.rows_per_side) {
    row = &rows[update.position];
  } else {
    const auto held = rows.find(update.position);
    if (held == rows.end()) {
      ++beyond_limits_;
      return Applied::RowRefused;
    }
    row = &held->second;
  }
  Applied applied = Applied::Whole;
  if (update.exchange.size() <= limits_.exchange_bytes) {
    row->exchange = std::move(update.exchange);
  } else {
    // A copy of the start, so the row does not keep the long name's buffer.
    row->exchange.assign(update.exchange, 0, utf8_cut(update.exchange, limits_.exchange_bytes));
    applied = Applied::NameCut;
    ++beyond_limits_;
  }
  row->price = update.price;
  row->size = update.size;
  ++update_count_;
  return applied;
}

namespace {

constexpr std::int32_t kNone = -1;

// One row of the side while grouping, linked to the next row of its level in the order
// the side map yielded them.
struct RowLink {
  const BookRow* row;
  std::int32_t next;
};

struct LevelDraft {
  std::int64_t key;
  std::int64_t total_size;
  std::int32_t first_row;
  std::int32_t last_row;
};

// A level's place in the output order: ascending sort_key is the wanted order.
struct LevelOrder {
  std::int64_t sort_key;
  std::int32_t level;
};

// Price key -> level index: open addressing with linear probing, kept at most half full.
class LevelTable {
 public:
  explicit LevelTable(std::size_t row_count) {
    int bits = 4;
    // Sized for a typical number of levels; grows when a side has more.
    while (bits < 10 && (std::size_t{1} << bits) < 2 * row_count) ++bits;
    resize(bits);
  }

  // The slot holding `key`, or the empty slot where it belongs.
  struct Slot {
    std::int64_t key;
    std::int32_t level;
  };
  Slot& find(std::int64_t key) noexcept {
    std::size_t at = home(key);
    while (slots_[at].level != kNone && slots_[at].key != key) at = (at + 1) & mask_;
    return slots_[at];
  }

  // Call after filling an empty slot; may move slots, so no Slot& survives it.
  void added(const std::vector<LevelDraft>& levels) {
    if (2 * levels.size() <= slots_.size()) return;
    resize(bits_ + 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      find(levels[i].key) = {levels[i].key, static_cast<std::int32_t>(i)};
    }
  }

 private:
  // Fibonacci hashing: keys are mostly multiples of 100 (whole cents), which the low
  // bits alone would cluster.
  std::size_t home(std::int64_t key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - bits_));
  }

  void resize(int bits) {
    bits_ = bits;
    mask_ = (std::size_t{1} << bits) - 1;
    slots_.assign(std::size_t{1} << bits, Slot{0, kNone});
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int bits_ = 0;
};

// Orders one level's rows by size, largest first, keeping equal sizes in arrival order.
void sort_by_size_stable(std::vector<const BookRow*>& level_rows) {
  auto larger = [](const BookRow* a, const BookRow* b) { return a->size > b->size; };
  if (level_rows.size() > 16) {
    std::stable_sort(level_rows.begin(), level_rows.end(), larger);
    return;
  }
  // Levels hold a handful of exchanges: insertion sort is stable and allocation-free.
  for (std::size_t i = 1; i < level_rows.size(); ++i) {
    const BookRow* row = level_rows[i];
    std::size_t j = i;
    for (; j > 0 && larger(row, level_rows[j - 1]); --j) level_rows[j] = level_rows[j - 1];
    level_rows[j] = row;
  }
}

}  // namespace

std::vector<AggregatedLevel> L2Book::aggregate(const SideRows& rows, std::size_t max_levels,
                                               bool descending) {
  return aggregate_side(rows, max_levels, descending).levels;
}

SideView L2Book::aggregate_side(const SideRows& rows, std::size_t max_levels, bool descending) {
  SideView view;
  // The same comparison as best_bid()/best_ask(), in the same row order, so the same answer.
  const auto consider = [&](double price) {
    if (!view.best || (descending ? price > *view.best : price < *view.best)) view.best = price;
  };
  if (max_levels == 0 || rows.empty()) {
    for (const auto& [position, row] : rows) consider(row.price);
    return view;
  }
  std::vector<AggregatedLevel>& result = view.levels;

  std::vector<RowLink> links;
  links.reserve(rows.size());
  std::vector<LevelDraft> levels;
  levels.reserve(std::min<std::size_t>(rows.size(), 512));
  LevelTable table(rows.size());

  for (const auto& [position, row] : rows) {
    consider(row.price);
    const auto index = static_cast<std::int32_t>(links.size());
    links.push_back({&row, kNone});
    const std::int64_t key = price_key(row.price);
    auto& slot = table.find(key);
    if (slot.level == kNone) {
      slot = {key, static_cast<std::int32_t>(levels.size())};
      levels.push_back({key, row.size, index, index});
      table.added(levels);
    } else {
      LevelDraft& level = levels[static_cast<std::size_t>(slot.level)];
      level.total_size = domain::add_saturating(level.total_size, row.size);
      links[static_cast<std::size_t>(level.last_row)].next = index;
      level.last_row = index;
    }
  }

  // Keys order levels exactly as their prices do (rounding is monotonic and distinct
  // levels have distinct keys), and integers compare without floating-point surprises.
  // ~key reverses the order without the overflow that negation has at INT64_MIN.
  std::vector<LevelOrder> order;
  order.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    order.push_back({descending ? ~levels[i].key : levels[i].key, static_cast<std::int32_t>(i)});
  }
  auto before = [](const LevelOrder& a, const LevelOrder& b) { return a.sort_key < b.sort_key; };
  const std::size_t kept = std::min(max_levels, order.size());
  const auto kept_end = order.begin() + static_cast<std::ptrdiff_t>(kept);
  if (kept < order.size()) std::nth_element(order.begin(), kept_end, order.end(), before);
  std::sort(order.begin(), kept_end, before);

  result.reserve(kept);
  std::vector<const BookRow*> level_rows;
  for (auto it = order.begin(); it != kept_end; ++it) {
    const LevelDraft& draft = levels[static_cast<std::size_t>(it->level)];
    level_rows.clear();
    for (std::int32_t r = draft.first_row; r != kNone;
         r = links[static_cast<std::size_t>(r)].next) {
      level_rows.push_back(links[static_cast<std::size_t>(r)].row);
    }
    sort_by_size_stable(level_rows);

    AggregatedLevel& level = result.emplace_back();
    level.price = links[static_cast<std::size_t>(draft.first_row)].row->price;
    level.total_size = draft.total_size;
    level.exchanges.reserve(level_rows.size());
    for (const BookRow* row : level_rows) level.exchanges.emplace_back(row->exchange, row->size);
  }
  return view;
}

std::optional<double> L2Book::best_bid() const {
  std::optional<double> best;
  for (const auto& [position, row] : bids_) {
    if (!best || row.price > *best) best = row.price;
  }
  return best;
}

std::optional<double> L2Book::best_ask() const {
  std::optional<double> best;
  for (const auto& [position, row] : asks_) {
    if (!best || row.price < *best) best = row.price;
  }
  return best;
}

}  // namespace orvalis::book
