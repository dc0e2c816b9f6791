// Market data core: applying depth changes, aggregating the ladder and feeding the
// order-flow statistics, at the sizes a busy symbol reaches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "domain/book.hpp"
#include "domain/metrics.hpp"

namespace {

using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;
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

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
