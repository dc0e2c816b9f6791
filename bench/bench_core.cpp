// Market data core: applying depth changes, aggregating the ladder, keeping the price
// ladder's book dynamics, feeding the order-flow
// statistics, classifying trades, keeping the volume profile and evaluating the trader's
// alerts on each trade, at the sizes a busy symbol reaches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "domain/alert_engine.hpp"
#include "domain/book.hpp"
#include "domain/metrics.hpp"
#include "domain/price_ladder.hpp"
#include "domain/trade_aggressor.hpp"
#include "domain/volume_profile.hpp"
#include "profile_payload.hpp"

namespace {

using orvalis::alerts::AlertEngine;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;
using orvalis::flow::Aggressor;
using orvalis::flow::VolumeProfile;
using orvalis::metrics::MetricsTracker;

// One of the ten names is empty, so updates without an exchange name are part of every random mix.
// The generator's exchange lambda returns references into this vector, which stay valid because it
// is never modified.
const std::vector<std::string> kExchanges = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX",
                                             "MEMX", "NYSE", "BYX",  "",     "DRCTEDGE"};

DepthUpdate make_update(DepthOperation op, Side side, std::int32_t position, double price,
                        std::int64_t size, const std::string& exchange) {
  DepthUpdate u;
  u.position = position;
  u.operation = op;
  u.side = side;
  u.price = price;
  u.size = size;
  u.exchange = exchange;
  return u;
}

// Fills one side with `rows` rows spread over `prices` distinct prices (a few exchanges
// quoting at each), positions in no particular price order.
void fill_side(L2Book& book, Side side, int rows, int prices, std::mt19937& rng) {
  std::vector<int> level(static_cast<std::size_t>(rows));
  // Dealing steps round-robin keeps the prices evenly filled: 1000 rows over 300 prices put four
  // rows on steps 0 to 99 and three on steps 100 to 299.
  for (int i = 0; i < rows; ++i) level[static_cast<std::size_t>(i)] = i % prices;
  std::shuffle(level.begin(), level.end(), rng);
  for (int i = 0; i < rows; ++i) {
    const int step = level[static_cast<std::size_t>(i)];
    // The sides never cross: with 300 prices, bids run from 150.00 down to 147.01 and asks from
    // 150.01 up to 153.00.
    const double price = side == Side::Bid ? 150.00 - step * 0.01 : 150.01 + step * 0.01;
    book.apply(make_update(DepthOperation::Insert, side, i, price, 100 * (1 + rng() % 20),
                           kExchanges[rng() % kExchanges.size()]));
  }
}

// A repeating stream of changes to a 1,000-row side: mostly size updates, with deletes
// whose positions are inserted again later, so every pass leaves the side as it found it.
std::vector<DepthUpdate> make_update_stream(std::size_t length, std::mt19937& rng) {
  constexpr int kRows = 1000;
  // Each position from 0 to 999 is in exactly one of live and removed, so a delete or update picks
  // only a present position and an insert only an absent one.
  std::vector<std::int32_t> live;
  for (int i = 0; i < kRows; ++i) live.push_back(i);
  std::deque<std::int32_t> removed;
  std::vector<DepthUpdate> stream;
  auto price = [&rng] { return 150.00 - static_cast<int>(rng() % 300) * 0.01; };
  auto exchange = [&rng]() -> const std::string& { return kExchanges[rng() % kExchanges.size()]; };

  while (stream.size() < length) {
    const unsigned roll = rng() % 100;
    // Deletes stop once 950 positions are live, so at most 50 are missing at a time. At that limit
    // a roll below 15 falls through to the insert branch, and a roll of 15 to 29 with nothing
    // removed becomes an update.
    if (roll < 15 && live.size() > kRows - 50) {
      const std::size_t pick = rng() % live.size();
      stream.push_back(make_update(DepthOperation::Delete, Side::Bid, live[pick], 0, 0, ""));
      removed.push_back(live[pick]);
      // Overwriting with the last element and popping removes the pick in constant time. The
      // position must already be saved in removed, and the order of live doesn't matter because
      // picks are random.
      live[pick] = live.back();
      live.pop_back();
    } else if (roll < 30 && !removed.empty()) {
      const std::int32_t position = removed.front();
      removed.pop_front();
      live.push_back(position);
      stream.push_back(make_update(DepthOperation::Insert, Side::Bid, position, price(),
                                   100 * (1 + rng() % 20), exchange()));
    } else {
      stream.push_back(make_update(DepthOperation::Update, Side::Bid,
                                   live[rng() % live.size()], price(), 100 * (1 + rng() % 20),
                                   exchange()));
    }
  }
  // Puts back every position still missing, so that a replay from the start never deletes or
  // updates an absent one. This can make the stream up to 50 entries longer than the requested
  // length.
  while (!removed.empty()) {
    stream.push_back(make_update(DepthOperation::Insert, Side::Bid, removed.front(), price(),
                                 100, exchange()));
    removed.pop_front();
  }
  return stream;
}

void BM_ApplyMixed(benchmark::State& state) {
  std::mt19937 rng(7);
  L2Book book("BENCH");
  // The positions and side must match what make_update_stream assumes: bids at 0 to 999, all
  // present before the first change.
  for (int i = 0; i < 1000; ++i) {
    book.apply(make_update(DepthOperation::Insert, Side::Bid, i, 150.00 - (i % 300) * 0.01, 100,
                           kExchanges[static_cast<std::size_t>(i) % kExchanges.size()]));
  }
  // Built before the timed loop, so random number generation isn't measured.
  const std::vector<DepthUpdate> stream = make_update_stream(1 << 14, rng);
  std::size_t next = 0;
  for (auto _ : state) {
    book.apply(stream[next]);  // copied, as the relay client hands over a fresh record
    // Wraps by comparison because the final inserts leave the length not necessarily a power of
    // two.
    if (++next == stream.size()) next = 0;
  }
  benchmark::DoNotOptimize(book.update_count());
  // The run may stop partway through a pass, while some positions are deleted, so this can be
  // below 1000.
  state.counters["rows"] = static_cast<double>(book.bids().size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyMixed);

// What the price ladder adds to each depth record while it is shown: the row it replaces
// looked up, the change weighed, and, every 200 records (a 100 ms interval at 2,000
// records a second), the interval closed with a few prints. Compare with BM_ApplyMixed,
// the same stream applied without the ladder.
void BM_ApplyWithPriceLadder(benchmark::State& state) {
  using orvalis::ladder::PriceLadder;
  using orvalis::ladder::RowState;
  std::mt19937 rng(7);
  L2Book book("BENCH");
  for (int i = 0; i < 1000; ++i) {
    book.apply(make_update(DepthOperation::Insert, Side::Bid, i, 150.00 - (i % 300) * 0.01, 100,
                           kExchanges[static_cast<std::size_t>(i) % kExchanges.size()]));
  }
  PriceLadder ladder;
  ladder.reset_book(book);
  const std::vector<DepthUpdate> stream = make_update_stream(1 << 14, rng);
  std::size_t next = 0;
  std::int64_t now_ms = 0;
  std::uint64_t print_id = 0;
  int in_interval = 0;
  for (auto _ : state) {
    const DepthUpdate& update = stream[next];
    RowState before;
    if (const auto at = book.bids().find(update.position); at != book.bids().end()) {
      before = {at->second.price, at->second.size};
    }
    const bool deleted = update.operation == DepthOperation::Delete || update.size == 0;
    if (book.apply(update) != orvalis::book::Applied::RowRefused) {
      ladder.on_depth(update.side, before, deleted ? RowState{} : RowState{update.price, update.size});
    }
    if (++next == stream.size()) next = 0;
    if (++in_interval == 200) {
      in_interval = 0;
      for (int p = 0; p < 5; ++p) {
        ladder.on_trade({150.00 - static_cast<int>(rng() % 10) * 0.01, 100, Aggressor::Sell, ++print_id});
      }
      auto hidden = ladder.close_interval(now_ms += 100);
      benchmark::DoNotOptimize(hidden.data());
    }
  }
  state.counters["levels"] = static_cast<double>(ladder.level_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyWithPriceLadder);

void BM_AggregateBothSides(benchmark::State& state) {
  std::mt19937 rng(11);
  L2Book book("BENCH");
  fill_side(book, Side::Bid, 1000, 300, rng);
  fill_side(book, Side::Ask, 1000, 300, rng);
  for (auto _ : state) {
    auto bids = L2Book::aggregate(book.bids(), 50, true);
    auto asks = L2Book::aggregate(book.asks(), 50, false);
    // Keeps the compiler from discarding the aggregation as unused work.
    benchmark::DoNotOptimize(bids.data());
    benchmark::DoNotOptimize(asks.data());
  }
  // One item is a pair of aggregations, bids and asks together.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AggregateBothSides)->Unit(benchmark::kMicrosecond);

void BM_BestPricesBothSides(benchmark::State& state) {
  std::mt19937 rng(13);
  L2Book book("BENCH");
  fill_side(book, Side::Bid, 1000, 300, rng);
  fill_side(book, Side::Ask, 1000, 300, rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(book.best_bid());
    benchmark::DoNotOptimize(book.best_ask());
  }
}
BENCHMARK(BM_BestPricesBothSides)->Unit(benchmark::kMicrosecond);

// Both sides aggregated after a relay sent a million distinct positions a side (counter
// "rows": what the book kept of them).
void BM_AggregateAfterAMillionPositions(benchmark::State& state) {
  L2Book book("BENCH");
  for (std::int32_t i = 0; i < 1'000'000; ++i) {
    book.apply(make_update(DepthOperation::Insert, Side::Bid, i, 150.00 - (i % 300) * 0.01, 100, "NSDQ"));
    book.apply(make_update(DepthOperation::Insert, Side::Ask, i, 150.01 + (i % 300) * 0.01, 100, "NSDQ"));
  }
  for (auto _ : state) {
    auto bids = L2Book::aggregate_side(book.bids(), 50, true);
    auto asks = L2Book::aggregate_side(book.asks(), 50, false);
    benchmark::DoNotOptimize(bids.levels.data());
    benchmark::DoNotOptimize(asks.levels.data());
  }
  state.counters["rows"] = static_cast<double>(book.bids().size());
}
BENCHMARK(BM_AggregateAfterAMillionPositions)->Unit(benchmark::kMicrosecond);

void BM_MetricsUpdate(benchmark::State& state) {
  struct Input {
    std::int64_t bid_size;
    std::int64_t ask_size;
    std::optional<double> best_bid;
  };
  std::mt19937 rng(17);
  // The size must stay a power of two for the index mask in the timed loop.
  std::vector<Input> inputs(4096);
  double bid = 150.0;
  for (auto& input : inputs) {
    input.bid_size = 10'000 + static_cast<std::int64_t>(rng() % 50'000);
    input.ask_size = 10'000 + static_cast<std::int64_t>(rng() % 50'000);
    // Rolls 0 to 2 raise the bid a cent, 3 to 5 lower it, 6 to 8 keep it, and 9 gives no best bid
    // while the walk keeps its price for the next input.
    const unsigned roll = rng() % 10;
    if (roll < 3) bid += 0.01;
    if (roll >= 3 && roll < 6) bid -= 0.01;
    input.best_bid = roll == 9 ? std::nullopt : std::optional<double>(bid);
  }
  MetricsTracker tracker;
  std::size_t next = 0;
  for (auto _ : state) {
    const Input& input = inputs[next];
    benchmark::DoNotOptimize(tracker.update(input.bid_size, input.ask_size, input.best_bid));
    // With 4096 inputs the mask is 4095, so index 4095 is followed by 0 without a branch or
    // division.
    next = (next + 1) & (inputs.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MetricsUpdate);

struct Print {
  double price;
  std::int64_t size;
  Aggressor side;
};

// A session's prints: a random walk of a cent at most per print, held within 3.00 of
// 150.00, some off the cent by a sub-penny amount or binary noise, in round and odd lots.
std::vector<Print> make_prints(std::size_t count, std::mt19937& rng) {
  const double noise[] = {0.0, 0.0, 0.0, 0.0, 1e-9, -1e-9, 0.0012, 0.005};
  std::vector<Print> prints;
  prints.reserve(count);
  int cents = 0;
  for (std::size_t i = 0; i < count; ++i) {
    cents = std::clamp(cents + static_cast<int>(rng() % 3) - 1, -300, 300);
    const double price = 150.00 + cents * 0.01 + noise[rng() % std::size(noise)];
    const std::int64_t size = rng() % 5 == 0 ? 1 + rng() % 99 : 100 * (1 + rng() % 10);
    prints.push_back({price, size, static_cast<Aggressor>(rng() % 3)});
  }
  return prints;
}

void BM_ClassifyTrade(benchmark::State& state) {
  struct Input {
    double price;
    std::optional<double> bid;
    std::optional<double> ask;
  };
  std::mt19937 rng(19);
  std::vector<Input> inputs(4096);
  for (auto& input : inputs) {
    const double bid = 150.00 + static_cast<int>(rng() % 200) * 0.01;
    const int spread = static_cast<int>(rng() % 4);  // 0: locked
    const unsigned roll = rng() % 20;
    input.bid = roll == 0 ? std::nullopt : std::optional<double>(bid);
    input.ask = roll == 1 ? std::nullopt : std::optional<double>(bid + spread * 0.01);
    input.price = bid + (static_cast<int>(rng() % 7) - 2) * 0.005;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const Input& input = inputs[next];
    benchmark::DoNotOptimize(orvalis::flow::classify_trade(input.price, input.bid, input.ask));
    next = (next + 1) & (inputs.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyTrade);

// One trade into a profile that already holds the session's levels (counter "levels").
void BM_ProfileAddTrade(benchmark::State& state) {
  std::mt19937 rng(23);
  const std::vector<Print> prints = make_prints(1 << 16, rng);
  VolumeProfile profile;
  for (const Print& print : prints) profile.add(print.price, print.size, print.side);
  std::size_t next = 0;
  for (auto _ : state) {
    const Print& print = prints[next];
    profile.add(print.price, print.size, print.side);
    next = (next + 1) & (prints.size() - 1);
  }
  benchmark::DoNotOptimize(profile.buy_volume());
  state.counters["levels"] = static_cast<double>(profile.level_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProfileAddTrade);

// The event's payload and text from a profile of 1,000 levels, cut to the 400 busiest.
void BM_ProfilePayload400(benchmark::State& state) {
  std::mt19937 rng(29);
  VolumeProfile profile;
  for (int level = 0; level < 1000; ++level) {
    for (int trade = 0; trade < 4; ++trade) {
      profile.add(100.00 + level * 0.01, 100 * (1 + rng() % 50), static_cast<Aggressor>(trade % 3));
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = orvalis_gui::to_json(orvalis_gui::make_volume_profile_payload(profile));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["levels"] = static_cast<double>(profile.level_count());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProfilePayload400)->Unit(benchmark::kMicrosecond);

// The same after trades at a million distinct prices (counter "levels": what the profile
// kept of them).
void BM_ProfilePayloadAfterAMillionPrices(benchmark::State& state) {
  VolumeProfile profile;
  for (int cent = 0; cent < 1'000'000; ++cent) {
    profile.add(100.00 + cent * 0.01, 100 * (1 + cent % 50), static_cast<Aggressor>(cent % 3));
  }
  for (auto _ : state) {
    const std::string text = orvalis_gui::to_json(orvalis_gui::make_volume_profile_payload(profile));
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["levels"] = static_cast<double>(profile.level_count());
}
BENCHMARK(BM_ProfilePayloadAfterAMillionPrices)->Unit(benchmark::kMicrosecond);

// The alerts' share of the trade path, per trade: with no alert at all (0), with alerts
// of other symbols only (1), and with 20 alerts of the traded symbol, of every kind, that
// watch without firing (2). At 2000 trades a second, a core's share is 2000 / items_per_second.
void BM_AlertsOnTrade(benchmark::State& state) {
  std::mt19937 rng(19);
  std::vector<orvalis::ibkr::TradeUpdate> trades(4096);
  double price = 150.0;
  for (auto& trade : trades) {
    price += (static_cast<int>(rng() % 3) - 1) * 0.01;
    trade = {"09:30:01.250", price, 100 * (1 + static_cast<std::int64_t>(rng() % 20)),
             kExchanges[rng() % kExchanges.size()]};
  }
  AlertEngine engine(1);
  if (state.range(0) == 1) {
    for (const char* symbol : {"AAPL", "MSFT", "NVDA", "TSLA"}) engine.add({symbol, "price_above", 500, true});
  }
  if (state.range(0) == 2) {
    engine.on_band("BENCH", 200.0, 100.0);
    for (int i = 0; i < 5; ++i) {
      engine.add({"BENCH", "price_above", 300.0 + i, true});
      engine.add({"BENCH", "price_below", 50.0 + i, true});
      engine.add({"BENCH", "luld_near", 1.0 + i * 0.1, true});
      engine.add({"BENCH", "large_print", 100000.0 + i, false});
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto fired = engine.on_trade("BENCH", trades[next]);
    benchmark::DoNotOptimize(fired.data());
    next = (next + 1) & (trades.size() - 1);
  }
  state.counters["alerts"] = static_cast<double>(engine.alerts().size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlertsOnTrade)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
