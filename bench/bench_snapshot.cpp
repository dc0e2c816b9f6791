// One "depth-update" snapshot as the depth task builds it on a tick: both sides of a busy
// book aggregated to the display depth, the statistics update and the payload JSON.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "contract/depth_snapshot.hpp"
#include "contract/events.hpp"
#include "domain/book.hpp"
#include "domain/metrics.hpp"

namespace {

using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::L2Book;
using orvalis::book::Side;

const std::vector<std::string> kExchanges = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX",
                                             "MEMX", "NYSE", "BYX",  "",     "DRCTEDGE"};

// `rows` rows per side over `prices` distinct prices a cent apart, a few exchanges at each.
L2Book make_book(int rows, int prices) {
  std::mt19937 rng(42);
  L2Book book("ABAT");
  for (Side side : {Side::Bid, Side::Ask}) {
    for (int i = 0; i < rows; ++i) {
      const int step = static_cast<int>(rng() % static_cast<unsigned>(prices));
      const double price = side == Side::Bid ? 150.00 - step * 0.01 : 150.01 + step * 0.01;
      book.apply(DepthUpdate{i, DepthOperation::Insert, side, price,
                             static_cast<std::int64_t>(100 * (1 + rng() % 20)),
                             kExchanges[rng() % kExchanges.size()]});
    }
  }
  return book;
}

void BM_DepthSnapshot(benchmark::State& state) {
  const L2Book book = make_book(1000, 300);
  const std::size_t depth = static_cast<std::size_t>(state.range(0));
  orvalis::metrics::MetricsTracker tracker;
  std::size_t bytes = 0;
  for (auto _ : state) {
    orvalis_gui::BookView view = orvalis_gui::view_book(book, depth);
    const auto stats = tracker.update(orvalis_gui::visible_size(view.bids),
                                      orvalis_gui::visible_size(view.asks), view.best_bid);
    std::string json = orvalis_gui::to_json(orvalis_gui::make_depth_payload(std::move(view), stats, 1.5e6, 149.87));
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthSnapshot)->Arg(50)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
