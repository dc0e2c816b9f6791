/*
 * Runs a simulated book by changing its rows first and then building the messages that tell of the
 * change. next sends what the last event left in queued_, else picks a new event; trades and
 * sweeps return their print at once and queue the depth and volume messages that follow from it.
 * The events draw from random_ in a fixed order, so an added or moved draw changes the rest of a
 * seeded run. Neither side ever runs empty, which best and the row picks rely on.
 */
#include "market_generator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <iterator>
#include <string_view>

namespace relay_sim {

namespace {

// kMinRows must stay below kMaxRows: insert_row and delete_row hand over to each other at these
// limits, and with limits that meet they would call each other without end.
constexpr std::size_t kMinRows = 14;     // per side; below this, rows are only added
constexpr std::size_t kMaxRows = 40;     // per side; above this, rows are only removed
// Tested where a level would go on at the back; a quote improved inside the spread can still add
// one beyond it.
constexpr std::size_t kMaxLevels = 14;   // distinct prices per side
constexpr std::int64_t kWideSpread = 5;  // cents; wider than this, the next event closes it

constexpr std::array<std::string_view, 12> kExchanges = {
    "NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "BYX", "EDGA", "PSX", "AMEX", "CHX"};
constexpr std::array<std::string_view, 6> kNameEndings = {
    "Holdings Inc", "Corp", "Technologies Inc", "Group Ltd", "Industries Inc", "Systems Inc"};
struct Sector {
  std::string_view industry;
  std::string_view category;
};
constexpr std::array<Sector, 8> kSectors = {{
    {"Technology", "Semiconductors"},
    {"Technology", "Software"},
    {"Consumer, Non-cyclical", "Biotechnology"},
    {"Financial", "Banks"},
    {"Consumer, Cyclical", "Retail"},
    {"Industrial", "Aerospace/Defense"},
    {"Energy", "Oil&Gas"},
    {"Communications", "Internet"},
}};
constexpr std::array<std::string_view, 3> kStatusTexts = {
    "market data connection is OK", "depth feed active", "subscription refreshed"};

double to_price(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

std::uint64_t market_seed(std::string_view symbol, std::uint64_t seed) {
  return stable_hash(symbol) ^ (seed * 0x9e3779b97f4a7c15ULL);
}

bool better(Side side, std::int64_t a, std::int64_t b) { return side == Side::Bid ? a > b : a < b; }

// One cent towards the other side of the book (`steps` < 0: away from it).
std::int64_t inward(Side side, std::int64_t cents, std::int64_t steps) {
  return side == Side::Bid ? cents + steps : cents - steps;
}

}  // namespace

// Draws from a source of its own, so the LULD generator gets the same price for the same symbol
// and seed without building a market. The range is 8.00 to 400.00.
std::int64_t opening_price_cents(std::string_view symbol, std::uint64_t seed) {
  Random r(market_seed(symbol, seed) ^ 0x5bd1e995ULL);
  return r.between(800, 40000);
}

// Members are initialized in the order the class declares them, so symbol_ is ready for the seed
// and the clock is drawn before the volume. The clock starts between 09:30 and 14:30. The lower
// bound on rate keeps the division finite for a rate of 0.
MarketGenerator::MarketGenerator(std::string symbol, std::uint64_t seed, double rate)
    : symbol_(std::move(symbol)),
      random_(market_seed(symbol_, seed)),
      ms_per_message_(1000.0 / std::max(rate, 0.001)),
      clock_ms_(((9 * 60 + 30) * 60) * 1000 + random_.between(0, 5 * 3600 * 1000)),
      total_volume_(static_cast<double>(random_.between(1000, 50000) * 100)),
      vwap_(0.0) {
  // The book has to exist before best is asked: on empty sides it returns 0 and INT64_MAX, which
  // are not prices.
  build_opening_book(opening_price_cents(symbol_, seed));
  const auto mid = (best(Side::Bid) + best(Side::Ask)) / 2;
  vwap_ = to_price(mid + random_.between(-20, 20));
}

MarketGenerator::Row MarketGenerator::new_row(std::int64_t cents) {
  Row row;
  row.cents = cents;
  row.size = random_.chance(0.1) ? random_.between(1, 99) : random_.between(1, 20) * 100;
  if (random_.chance(0.08)) {
    row.exchange_member = random_.chance(0.5);  // an unnamed row: "" or no member at all
  } else {
    row.exchange = std::string(random_.pick(std::span<const std::string_view>(kExchanges)));
  }
  return row;
}

void MarketGenerator::build_opening_book(std::int64_t best_bid_cents) {
  const std::int64_t best_ask_cents = best_bid_cents + random_.between(1, 3);
  for (Side side : {Side::Bid, Side::Ask}) {
    std::int64_t price = side == Side::Bid ? best_bid_cents : best_ask_cents;
    auto& side_rows = rows(side);
    for (int level = 0; level < 10; ++level) {
      const auto count = random_.between(1, 3);
      for (std::int64_t i = 0; i < count; ++i) {
        side_rows.emplace(static_cast<std::int32_t>(side_rows.size()), new_row(price));
      }
      price = inward(side, price, -random_.between(1, 2));
    }
  }
}

std::int64_t MarketGenerator::best(Side side) const {
  const auto& r = side == Side::Bid ? bids_ : asks_;
  std::int64_t b = side == Side::Bid ? 0 : INT64_MAX;
  for (const auto& [pos, row] : r) {
    if (better(side, row.cents, b)) b = row.cents;
  }
  return b;
}

std::int64_t MarketGenerator::worst(Side side) const {
  const auto& r = side == Side::Bid ? bids_ : asks_;
  std::int64_t w = side == Side::Bid ? INT64_MAX : 0;
  for (const auto& [pos, row] : r) {
    if (better(side, w, row.cents)) w = row.cents;
  }
  return w;
}

std::vector<std::int64_t> MarketGenerator::level_prices(Side side) const {
  const auto& r = side == Side::Bid ? bids_ : asks_;
  std::vector<std::int64_t> prices;
  for (const auto& [pos, row] : r) prices.push_back(row.cents);
  std::sort(prices.begin(), prices.end());
  prices.erase(std::unique(prices.begin(), prices.end()), prices.end());
  return prices;
}

// Finds the lowest unused position by walking the ordered keys: 0, 1, 3 gives 2, and 0, 1, 2 gives
// 3. Rows that stay keep their positions.
std::int32_t MarketGenerator::free_position(Side side) {
  std::int32_t position = 0;
  for (const auto& [pos, row] : rows(side)) {
    if (pos != position) break;
    ++position;
  }
  return position;
}

std::optional<std::string> MarketGenerator::exchange_of(const Row& row) const {
  if (!row.exchange_member) return std::nullopt;
  return row.exchange;
}

std::string MarketGenerator::depth(std::int32_t position, Operation op, Side side, const Row& row) {
  // A delete reports size 0 but still quotes the price of the removed row.
  const std::int64_t size = op == Operation::Delete ? 0 : row.size;
  return depth_message(position, op, side, to_price(row.cents), size, exchange_of(row));
}

std::string MarketGenerator::clock_text() const {
  // Wraps after 24 hours; 34265007 ms reads 09:31:05.007.
  const auto ms = clock_ms_ % (24LL * 3600 * 1000);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                     ms % 1000);
}

std::vector<Outgoing> MarketGenerator::opening() {
  // Seeded by the symbol alone, so the name and sector are the same for any seed, and random_ is
  // left untouched, so building an opening does not shift the message stream.
  Random names(stable_hash(symbol_));
  const auto& ending = names.pick(std::span<const std::string_view>(kNameEndings));
  const auto& sector = names.pick(std::span<const Sector>(kSectors));
  std::vector<Outgoing> out;
  out.push_back({Outgoing::Kind::Text,
                 contract_info_message(symbol_, fmt::format("{} {}", symbol_, ending),
                                       sector.industry, sector.category)});

  std::vector<SnapshotLevel> levels[2];
  for (Side side : {Side::Bid, Side::Ask}) {
    for (const auto& [pos, row] : rows(side)) {
      levels[side == Side::Bid ? 0 : 1].push_back(
          {pos, side, to_price(row.cents), row.size, exchange_of(row)});
    }
  }
  out.push_back({Outgoing::Kind::Text, snapshot_message(symbol_, levels[0], levels[1])});
  return out;
}

Outgoing MarketGenerator::next() {
  // Every call moves the clock by half to one and a half times the mean gap: at rate 10, by 50 to
  // 149 ms.
  clock_ms_ += static_cast<std::int64_t>(ms_per_message_ * (0.5 + random_.unit()));
  // The book already holds the changes these messages tell of. A new event sent ahead of them
  // could reuse a position whose delete is still queued, and the client would then delete the new
  // row.
  if (!queued_.empty()) {
    Outgoing out{Outgoing::Kind::Text, std::move(queued_.front())};
    queued_.pop_front();
    return out;
  }
  // A sweep can leave a wide gap. insert_row mostly narrows it by one cent a call, so getting from
  // 9 back to 5 takes at least four events.
  if (spread_cents() > kWideSpread) {
    return {Outgoing::Kind::Text, insert_row(random_side())};
  }
  // The bounds below are running totals, so the share of trades is 0.90 - 0.74, or 16%. Moving one
  // bound changes the shares on both sides of it.
  const double r = random_.unit();
  if (r < 0.45) return {Outgoing::Kind::Text, update_size()};
  if (r < 0.61) return {Outgoing::Kind::Text, insert_row(random_side())};
  if (r < 0.74) return {Outgoing::Kind::Text, delete_row(random_side())};
  if (r < 0.90) return {Outgoing::Kind::Text, trade()};
  if (r < 0.96) return {Outgoing::Kind::Text, sweep_best_level()};
  if (r < 0.975) return {Outgoing::Kind::Text, ping_message()};
  if (r < 0.98) {
    return {Outgoing::Kind::Text,
            status_message(random_.pick(std::span<const std::string_view>(kStatusTexts)))};
  }
  if (r < 0.99) {
    return {Outgoing::Kind::PingFrame, fmt::format("sim-{}", ++ping_frames_)};
  }
  return {Outgoing::Kind::Text, update_size()};
}

std::string MarketGenerator::update_size() {
  const Side side = random_side();
  auto& side_rows = rows(side);
  auto it = std::next(side_rows.begin(), random_.between(0, std::ssize(side_rows) - 1));
  auto& row = it->second;
  if (random_.chance(0.15)) {
    row.size = random_.between(1, 99);
  } else {
    // Rounds down to whole hundreds before the change: 250 with -3 would be -100 and becomes 100,
    // with +5 it becomes 700.
    row.size = std::max<std::int64_t>(100, (row.size / 100 + random_.between(-3, 5)) * 100);
  }
  return depth(it->first, Operation::Update, side, row);
}

std::string MarketGenerator::insert_row(Side side) {
  auto& side_rows = rows(side);
  if (side_rows.size() >= kMaxRows) return delete_row(side);

  const auto levels = level_prices(side);
  const std::int64_t best_here = best(side);
  const std::int64_t spread = best(Side::Ask) - best(Side::Bid);
  std::int64_t price;
  // A spread of 1 leaves no room, as one cent more would make bid and ask meet. At 2 half of the
  // inserts improve the quote, above that 90%.
  if (spread > 1 && random_.chance(spread > 2 ? 0.9 : 0.5)) {
    price = inward(side, best_here, 1);  // improve the quote inside the spread
  } else if (levels.size() >= kMaxLevels || random_.chance(0.6)) {
    price = levels[static_cast<std::size_t>(random_.between(0, std::ssize(levels) - 1))];
  } else {
    price = inward(side, worst(side), -random_.between(1, 2));  // a new level at the back
  }
  // Reached when a new bid level would fall to zero or below; the row then joins the best price.
  if (price <= 0) price = best_here;

  const std::int32_t position = free_position(side);
  const Row& row = side_rows.emplace(position, new_row(price)).first->second;
  return depth(position, Operation::Insert, side, row);
}

std::string MarketGenerator::delete_row(Side side) {
  auto& side_rows = rows(side);
  if (side_rows.size() <= kMinRows) return insert_row(side);

  auto it = std::next(side_rows.begin(), random_.between(0, std::ssize(side_rows) - 1));
  // Emptying the best level moves the price; let that happen only now and then so the
  // quote drifts instead of jumping around.
  if (it->second.cents == best(side) && random_.chance(0.7)) {
    const auto others = std::count_if(side_rows.begin(), side_rows.end(), [&](const auto& r) {
      return r.second.cents == it->second.cents;
    });
    if (others == 1) it = std::next(side_rows.begin(), random_.between(0, std::ssize(side_rows) - 1));
  }
  // Position and row are taken out before the erase, since the iterator is invalid after it and
  // the message still needs both.
  const auto position = it->first;
  const Row row = std::move(it->second);
  side_rows.erase(it);
  return depth(position, Operation::Delete, side, row);
}

void MarketGenerator::record_trade(std::int64_t cents, std::int64_t size) {
  const double price = to_price(cents);
  const double volume = total_volume_ + static_cast<double>(size);
  // 10.00 over 1000 shares and 500 more at 10.30 give 15150 / 1500 = 10.10. This needs the old
  // volume, so total_volume_ is updated afterwards; vwap_ itself stays unrounded.
  vwap_ = (vwap_ * total_volume_ + price * static_cast<double>(size)) / volume;
  total_volume_ = volume;
  queued_.push_back(rt_volume_message(total_volume_, std::round(vwap_ * 10000.0) / 10000.0));
}

std::string MarketGenerator::trade() {
  // A buyer lifts the ask, a seller hits the bid; inside a wide spread some prints land
  // between the two.
  const Side resting = random_side();
  const std::int64_t bid = best(Side::Bid);
  const std::int64_t ask = best(Side::Ask);
  std::int64_t size = random_.chance(0.2) ? random_.between(1, 99) : random_.between(1, 5) * 100;
  std::int64_t cents = resting == Side::Bid ? bid : ask;
  if (ask - bid > 1 && random_.chance(0.3)) {
    cents = random_.between(bid + 1, ask - 1);
  } else {
    auto& side_rows = rows(resting);
    auto it = std::find_if(side_rows.begin(), side_rows.end(),
                           [&](const auto& r) { return r.second.cents == cents; });
    if (it != side_rows.end()) {
      Row& row = it->second;
      size = std::min(size, row.size);
      const bool level_would_empty =
          size == row.size &&
          std::count_if(side_rows.begin(), side_rows.end(),
                        [&](const auto& r) { return r.second.cents == cents; }) == 1;
      if (size < row.size || level_would_empty || side_rows.size() <= kMinRows) {
        // Keep the row (and so the side's depth); its size shrinks, or it is refilled.
        row.size = size < row.size ? row.size - size : random_.between(1, 10) * 100;
        queued_.push_back(depth(it->first, Operation::Update, resting, row));
      } else {
        const Row gone = std::move(row);
        const auto position = it->first;
        side_rows.erase(it);
        queued_.push_back(depth(position, Operation::Delete, resting, gone));
      }
    }
  }
  const auto exchange = std::string(random_.pick(std::span<const std::string_view>(kExchanges)));
  auto text = trade_message(clock_text(), to_price(cents), size, exchange);
  // Queued after the depth change, so the client gets the print, the book change, then the volume.
  record_trade(cents, size);
  return text;
}

std::string MarketGenerator::sweep_best_level() {
  const Side resting = random_side();
  auto& side_rows = rows(resting);
  // A sweep starts with at least four levels and removes one, so it cannot empty a side.
  if (level_prices(resting).size() <= 3 || side_rows.size() <= kMinRows) {
    return insert_row(resting);
  }
  // One print takes out the whole best level; the rows go one by one and the quote moves.
  const std::int64_t cents = best(resting);
  std::int64_t size = 0;
  for (auto it = side_rows.begin(); it != side_rows.end();) {
    if (it->second.cents == cents) {
      // Rows of 200 and 300 give one print of 500, two deletes and one volume message.
      size += it->second.size;
      queued_.push_back(depth(it->first, Operation::Delete, resting, it->second));
      it = side_rows.erase(it);
    } else {
      ++it;
    }
  }
  const auto exchange = std::string(random_.pick(std::span<const std::string_view>(kExchanges)));
  auto text = trade_message(clock_text(), to_price(cents), size, exchange);
  record_trade(cents, size);
  return text;
}

}  // namespace relay_sim
