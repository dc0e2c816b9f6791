// The tape's host-side record: what a million trades of a busy session cost to keep (the
// heap the process holds for them, measured with mallinfo2, beside the log's own count),
// to take one by one, to copy for an export and write as CSV, and what the venue shares cost at each tick.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "domain/trade_csv.hpp"
#include "domain/trade_log.hpp"
#include "domain/venue_share.hpp"

namespace {

using orvalis::flow::Aggressor;
using orvalis::ibkr::TradeUpdate;
using orvalis::tape::TradeLog;

const std::vector<std::string> kExchanges = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "BYX", "DRCTEDGE"};

// A session's trades as the relay writes them: a time of day with milliseconds, a price
// around 150, round and odd lots.
std::vector<TradeUpdate> session_trades(std::size_t count) {
  std::mt19937 rng(7);
  std::vector<TradeUpdate> trades;
  trades.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t ms = 34'200'000 + i * 23;  // from 09:30, one every 23 ms
    char time[16];
    std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu.%03zu", ms / 3'600'000 % 24, ms / 60'000 % 60, ms / 1000 % 60,
                  ms % 1000);
    trades.push_back(TradeUpdate{time, 150.0 + static_cast<double>(rng() % 500) / 100.0,
                                 static_cast<std::int64_t>(rng() % 4 == 0 ? 100 * (1 + rng() % 10) : 1 + rng() % 99),
                                 kExchanges[rng() % kExchanges.size()]});
  }
  return trades;
}

const std::vector<TradeUpdate>& million() {
  static const std::vector<TradeUpdate> trades = session_trades(1'000'000);
  return trades;
}

std::size_t heap_in_use() { return ::mallinfo2().uordblks; }

void BM_KeepAMillionTrades(benchmark::State& state) {
  const auto& trades = million();
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    TradeLog log;
    for (const auto& trade : trades) log.add(trade, Aggressor::Buy);
    state.counters["heap_MB"] = static_cast<double>(heap_in_use() - before) / 1e6;
    state.counters["log_MB"] = static_cast<double>(log.memory_bytes()) / 1e6;
    benchmark::DoNotOptimize(log.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trades.size()));
}
BENCHMARK(BM_KeepAMillionTrades)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CsvOfAMillionTrades(benchmark::State& state) {
  TradeLog log;
  for (const auto& trade : million()) log.add(trade, Aggressor::Sell);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string csv = orvalis::tape::trades_csv(log);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CsvOfAMillionTrades)->Unit(benchmark::kMillisecond);

// The export's copy, taken while the trades wait (the writing runs off the runtime).
void BM_CopyAMillionTrades(benchmark::State& state) {
  TradeLog log;
  for (const auto& trade : million()) log.add(trade, Aggressor::Sell);
  for (auto _ : state) {
    TradeLog copy = log;
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_CopyAMillionTrades)->Unit(benchmark::kMillisecond);

// One tick's shares: nine exchanges' volume and a 15-level book a side, four exchanges a level.
void BM_VenueShares(benchmark::State& state) {
  TradeLog log;
  for (std::size_t i = 0; i < 10'000; ++i) log.add(million()[i], Aggressor::Neutral);
  orvalis::book::BookView view;
  for (int i = 0; i < 15; ++i) {
    orvalis::book::AggregatedLevel bid{150.0 - i * 0.01, 400, {}};
    orvalis::book::AggregatedLevel ask{150.01 + i * 0.01, 400, {}};
    for (int e = 0; e < 4; ++e) {
      bid.exchanges.emplace_back(kExchanges[static_cast<std::size_t>((i + e) % 9)], 100);
      ask.exchanges.emplace_back(kExchanges[static_cast<std::size_t>((i + e + 3) % 9)], 100);
    }
    view.bids.push_back(bid);
    view.asks.push_back(ask);
  }
  for (auto _ : state) {
    auto shares = orvalis::tape::venue_shares(log.venue_volume(), log.total_volume(), orvalis::tape::shown_sizes(view));
    benchmark::DoNotOptimize(shares.venues.data());
  }
}
BENCHMARK(BM_VenueShares)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
