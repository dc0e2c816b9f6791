// How long the page takes to handle the host's two busiest events, measured inside the
// real program's webview (orvalis-gui under Xvfb, driven by WebKitWebDriver):
//
//   depth-update  50 levels per side, 3 exchanges per level (150 ladder rows), in two
//                 markets: one where every ladder cell changes from one snapshot to the
//                 next, and a steadier one where a few levels change and the book moves
//                 a cent on every tenth snapshot
//   trade-update  one print into a tape already at its 200-row cap
//
// The payloads are the host's own JSON (orvalis_gui::to_json). Each event takes the road of
// a host emission, the bridge's emit, which parses the JSON text and calls the page's
// listeners, and comes after the page has painted the previous one, as the host's events
// do. For each event: the handler alone, and the handler followed by the layout it causes
// (document.body.offsetHeight read right after).
//
// WebKitGTK gives performance.now() a 1 ms resolution: single timings are whole
// milliseconds, so the mean is printed beside median, p90 and max. Target: depth-update
// median at most 2 ms, judged for the handler alone and for the handler with its layout.
//
//   bench_page [--samples N] [--batch B]   (B: payloads per JSON.parse timing)
#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contract/events.hpp"
#include "page_session.hpp"
#include "window_harness.hpp"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int kLevelsPerSide = 50;
constexpr int kTapeCap = 200;
const char* const kExchanges[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "BYX"};

double cents(long hundredths) { return static_cast<double>(hundredths) / 100.0; }

// The visible book: the best bid in cents, levels a cent apart, three exchanges a level
// with their sizes (largest first, as the book aggregates them).
struct BookModel {
  using Sizes = std::array<std::int64_t, 3>;
  long best_bid = 2500;  // $25.00
  std::vector<Sizes> bids = std::vector<Sizes>(kLevelsPerSide);
  std::vector<Sizes> asks = std::vector<Sizes>(kLevelsPerSide);
};

// The snapshot the depth task would emit for `book`; the statistics move with `k`.
std::string depth_payload(const BookModel& book, int k) {
  orvalis_gui::DepthUpdatePayload p;
  for (int i = 0; i < kLevelsPerSide; ++i) {
    for (const bool bid : {true, false}) {
      orvalis::book::AggregatedLevel level;
      level.price = cents(bid ? book.best_bid - i : book.best_bid + 1 + i);
      const auto& sizes = (bid ? book.bids : book.asks)[static_cast<std::size_t>(i)];
      for (int e = 0; e < 3; ++e) {
        level.exchanges.emplace_back(kExchanges[(i + e + (bid ? 0 : 3)) % 8], sizes[static_cast<std::size_t>(e)]);
        level.total_size += sizes[static_cast<std::size_t>(e)];
      }
      (bid ? p.bids : p.asks).push_back(std::move(level));
    }
  }
  p.best_bid = p.bids.front().price;
  p.best_ask = p.asks.front().price;
  p.spread = *p.best_ask - *p.best_bid;
  p.update_count = 1000 + static_cast<std::uint64_t>(k);
  p.pressure = 0.9 + 0.01 * (k % 20);
  p.pressure_z = -1.5 + 0.1 * (k % 30);
  p.cumulative_delta = -3.0 + 0.25 * k;
  p.upticks = static_cast<std::uint32_t>(k % 9);
  p.downticks = static_cast<std::uint32_t>((k * 7) % 9);
  p.total_volume = 1.2e6 + 100.0 * k;
  p.vwap = 25.0 + 0.001 * k;
  return orvalis_gui::to_json(p);
}

// Worst case: the book jumps by a few cents and every size changes, so every ladder cell
// differs from the previous snapshot.
json::array jumping_snapshots(int count) {
  json::array texts;
  for (int k = 0; k < count; ++k) {
    const int shift = (k * 17) % 40;
    BookModel book;
    book.best_bid += shift;
    for (int i = 0; i < kLevelsPerSide; ++i) {
      for (int e = 0; e < 3; ++e) {
        const std::int64_t size = 100 * (3 - e) + 100 * ((i + shift + e) % 7);
        book.bids[static_cast<std::size_t>(i)][static_cast<std::size_t>(e)] = size;
        book.asks[static_cast<std::size_t>(i)][static_cast<std::size_t>(e)] = size;
      }
    }
    texts.emplace_back(depth_payload(book, k));
  }
  return texts;
}

// A steadier market: each snapshot changes a few sizes at four levels; every tenth the
// book moves a cent up or down, which changes every ladder row.
json::array steady_snapshots(int count) {
  std::mt19937 rng(7);
  BookModel book;
  for (auto* side : {&book.bids, &book.asks}) {
    for (auto& sizes : *side) sizes = {300 + 100 * static_cast<std::int64_t>(rng() % 10), 200, 100};
  }
  json::array texts;
  for (int k = 0; k < count; ++k) {
    if (k % 10 == 9) {
      const bool up = rng() % 2 == 0;
      book.best_bid += up ? 1 : -1;
      // Levels keep their sizes and move with their prices: every row shows another level.
      auto& lifted = up ? book.asks : book.bids;
      auto& sunk = up ? book.bids : book.asks;
      std::rotate(lifted.begin(), lifted.begin() + 1, lifted.end());
      std::rotate(sunk.rbegin(), sunk.rbegin() + 1, sunk.rend());
    }
    for (int change = 0; change < 4; ++change) {
      auto& side = rng() % 2 == 0 ? book.bids : book.asks;
      auto& sizes = side[rng() % side.size()];
      sizes[0] = std::max<std::int64_t>(sizes[1] + 100, sizes[0] + 100 * (static_cast<std::int64_t>(rng() % 7) - 3));
    }
    texts.emplace_back(depth_payload(book, k));
  }
  return texts;
}

// One print; the price wanders up and down a few cents so the rows take all three colours.
std::string trade_payload(int n) {
  static const int walk[] = {0, 1, 1, -1, 2, 0, -2, -1, 3, 0, -3, 1};
  orvalis_gui::TradeUpdatePayload t;
  char time[16];
  std::snprintf(time, sizeof time, "09:%02d:%02d.%03d", 30 + (n / 60000) % 30, (n / 1000) % 60, n % 1000);
  t.time = time;
  t.price = cents(2500 + walk[n % 12] + (n / 12) % 5);
  t.size = 100 * (1 + n % 25);
  t.exchange = kExchanges[n % 8];
  return orvalis_gui::to_json(t);
}

// Runs in the page: after `prefill` unmeasured events, `samples` events of one kind, each
// one after the page has painted the previous (as at the host's at most ten snapshots a
// second), through the bridge's emit. For each it times the handler alone and the handler
// plus the layout it causes. JSON.parse of the same texts alone is timed in batches of
// `batch` (its cost is well below the clock's resolution).
constexpr const char* kMeasure = R"js(
  const [eventName, payloads, prefill, samples, batch] = arguments;
  const done = arguments[arguments.length - 1];
  const emit = window.__ORVALIS_HOST__.emit;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let n = 0;
  for (; n < prefill; n++) emit(eventName, payloads[n % payloads.length]);
  (async () => {
    const handler = [];
    const withLayout = [];
    for (let s = 0; s < samples; s++) {
      const text = payloads[n++ % payloads.length];
      await nextFrame();
      const start = performance.now();
      emit(eventName, text);
      const handled = performance.now();
      void document.body.offsetHeight;
      const laidOut = performance.now();
      handler.push(handled - start);
      withLayout.push(laidOut - start);
    }
    const parse = [];
    for (let s = 0; s < samples; s++) {
      await nextFrame();
      const start = performance.now();
      let parsed = 0;
      for (let b = 0; b < batch; b++) parsed += JSON.parse(payloads[n++ % payloads.length]) ? 1 : 0;
      if (parsed === batch) parse.push((performance.now() - start) / batch);
    }
    done({ handler, withLayout, parse,
           ladderRows: document.querySelectorAll('#book-body tr').length,
           tapeRows: document.querySelectorAll('#tas-body tr').length,
           window: window.innerWidth + 'x' + window.innerHeight });
  })().catch((error) => done({ error: String(error && error.stack || error) }));
)js";

struct Figures {
  std::size_t count = 0;
  double median = 0, p90 = 0, max = 0, mean = 0;
};

Figures figures_of(const json::value& samples) {
  std::vector<double> values;
  for (const auto& v : samples.as_array()) values.push_back(v.to_number<double>());
  std::sort(values.begin(), values.end());
  Figures f;
  f.count = values.size();
  if (values.empty()) return f;
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
  };
  f.median = values.size() % 2 == 1 ? values[values.size() / 2]
                                    : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  f.p90 = at(0.9);
  f.max = values.back();
  double sum = 0;
  for (const double v : values) sum += v;
  f.mean = sum / static_cast<double>(values.size());
  return f;
}

void print_row(std::string_view what, const Figures& f) {
  std::printf("  %-28s iterations %4zu  median %6.2f ms  p90 %6.2f ms  max %6.2f ms  (mean %6.2f ms)\n",
              std::string(what).c_str(), f.count, f.median, f.p90, f.max, f.mean);
}

// `prefill` events go in unmeasured first, to bring the page to its steady state.
json::value measure(orvalis::testing::WindowHarness& window, const char* event, json::array payloads, int prefill,
                    int samples, int batch) {
  json::value result =
      window.execute_async(kMeasure, json::array{event, std::move(payloads), prefill, samples, batch});
  if (const auto* error = result.as_object().if_contains("error")) {
    throw std::runtime_error("measuring " + std::string(event) + " failed in the page: " + json::serialize(*error));
  }
  return result;
}

int parse_count(const char* text, const char* name) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 1 || value > 100000) {
    throw std::runtime_error(std::string(name) + " takes a whole number from 1 to 100000");
  }
  return static_cast<int>(value);
}

int run(int argc, char** argv) {
  int samples = 300;
  int batch = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      samples = parse_count(argv[++i], "--samples");
    } else if (arg == "--batch" && i + 1 < argc) {
      batch = parse_count(argv[++i], "--batch");
    } else {
      std::fprintf(stderr, "usage: %s [--samples N] [--batch B]\n", argv[0]);
      return 2;
    }
  }

  json::array jumping = jumping_snapshots(40);
  const std::size_t depth_bytes = jumping.front().as_string().size();
  json::array steady = steady_snapshots(samples + 1);
  json::array trade_texts;
  for (int n = 0; n < 240; ++n) trade_texts.emplace_back(trade_payload(n));

  const auto home = orvalis::testing::page::fresh_temp_dir("orvalis-bench-page");
  int status = 0;
  {
    orvalis::testing::WindowHarnessOptions options;
    options.name = "bench-page";
    options.binary = ORVALIS_GUI_PATH;
    // No symbol: nothing connects, the events come from here alone. The URLs name a closed
    // loopback port all the same.
    options.args = {"--remote", "ws://127.0.0.1:9/api/ws/l2", "--luld-ws-url", "ws://127.0.0.1:9/api/ws/luld"};
    options.home = home;
    orvalis::testing::WindowHarness window(std::move(options));
    if (!window.wait_until(orvalis::testing::page::kPageReady, 60s)) {
      throw std::runtime_error("the page did not load:\n" + window.log());
    }

    const json::value jumps = measure(window, "depth-update", std::move(jumping), 1, samples, batch);
    const json::value steadily = measure(window, "depth-update", std::move(steady), 1, samples, batch);
    // Every measured print goes into a full tape and pushes its oldest row out.
    const json::value trade = measure(window, "trade-update", std::move(trade_texts), kTapeCap, samples, batch);

    std::printf("Page event handling in the program's webview (window %s), one event after each painted frame;\n"
                "performance.now() ticks in whole milliseconds here, so single timings are whole numbers\n",
                json::value_to<std::string>(jumps.at("window")).c_str());
    std::printf("depth-update: %d levels per side x 3 exchanges, %zu-byte payload, %lld ladder rows\n",
                kLevelsPerSide, depth_bytes, static_cast<long long>(jumps.at("ladderRows").to_number<std::int64_t>()));
    std::printf(" every ladder cell changes (the book jumps a few cents, all sizes change):\n");
    const Figures jumps_handler = figures_of(jumps.at("handler"));
    const Figures jumps_with_layout = figures_of(jumps.at("withLayout"));
    print_row("handler", jumps_handler);
    print_row("handler + layout", jumps_with_layout);
    print_row("JSON.parse alone (batched)", figures_of(jumps.at("parse")));
    std::printf(" steady market (sizes change at 4 levels; every 10th snapshot the book moves a cent):\n");
    const Figures steady_handler = figures_of(steadily.at("handler"));
    const Figures steady_with_layout = figures_of(steadily.at("withLayout"));
    print_row("handler", steady_handler);
    print_row("handler + layout", steady_with_layout);
    std::printf("trade-update: tape at its cap, %lld rows\n",
                static_cast<long long>(trade.at("tapeRows").to_number<std::int64_t>()));
    print_row("handler", figures_of(trade.at("handler")));
    print_row("handler + layout", figures_of(trade.at("withLayout")));
    print_row("JSON.parse alone (batched)", figures_of(trade.at("parse")));
    const auto verdict = [](const Figures& f) { return f.median <= 2.0 ? "met" : "NOT met"; };
    std::printf("target depth-update median <= 2 ms:\n"
                "  handler alone:    every cell changes %s, steady market %s\n"
                "  handler + layout: every cell changes %s, steady market %s\n",
                verdict(jumps_handler), verdict(steady_handler), verdict(jumps_with_layout),
                verdict(steady_with_layout));
    if (trade.at("tapeRows").to_number<std::int64_t>() != kTapeCap) {
      std::fprintf(stderr, "the tape is not at its cap of %d rows\n", kTapeCap);
      status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_page: %s\n", error.what());
    return 1;
  }
}
