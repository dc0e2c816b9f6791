// Fault soak of the host: the program's own host code (the host library, the relay
// subscription, the depth task, the book), headless, with an application handle that counts
// what it is sent instead of showing it, against the simulated relay flooding depth records
// on 127.0.0.1.
//
// Relay kills: the relay is killed with SIGKILL at a random moment of its flood and started
// again on the same port after a random while, shorter or longer than the host's reconnect
// pause. Reported:
//   - the pause before every connection attempt, from the host's own log lines (a sink in
//     this process): from the line that starts the pause ("L2 WS disconnected, reconnecting
//     in 5s...") to the line of the next attempt's outcome ("L2 WS connected, subscribed to"
//     or "L2 WS connect failed"), and whether the first attempt once the relay was listening
//     again succeeded;
//   - the records: the relay, run with --flood-progress, prints after every write how many
//     messages the kernel has taken whole. A message is counted as sent once the relay's
//     kernel holds all of it; killing the relay does not take back what its kernel holds (it
//     is delivered, then FIN), so the client reads every message counted sent, and possibly
//     a few more when the kill fell between a write and its line; the message cut by the kill
//     halfway is never whole and never read. Records applied on one connection (the growth of
//     the book's update_count, from the "depth-update" events, between two connections) must
//     be at least the relay's count, and more by at most one write (4096 x 4 messages);
//   - open descriptors (/proc/self/fd), threads (/proc/self/task) and resident memory of this
//     process, once the first connection is flooding and once the last is.
// Slow consumer: the handle's emit sleeps on every "depth-update", so the depth task, the
// only consumer of the depth channel, falls behind a flood of a fixed size. Reported: the
// records applied against the flood's size, the rate, and resident memory over time.
//
//   bench_soak [--kills N] [--max-uptime-ms MS] [--seed N]
//              [--slow-records N] [--slow-emit-ms MS] [--scenarios kills,slow]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.hpp"
#include "child_process.hpp"
#include "contract/events.hpp"
#include "relay_sim_process.hpp"
#include "soak/figures.hpp"
#include "soak/headless_host.hpp"
#include "soak/host_log.hpp"
#include "util/log.hpp"

namespace {

using orvalis::bench::parse_number;

using orvalis::bench::Faults;
using orvalis::bench::ProcessFigures;
using orvalis::bench::sample_self;
using orvalis::bench::spread_of;

using namespace std::chrono_literals;
using orvalis::soak::Clock;
using orvalis::soak::CountingHandle;
using orvalis::soak::Host;
using orvalis::soak::HostLine;
using orvalis::soak::HostLog;
using orvalis::soak::LineKind;
using orvalis::testing::RelaySimProcess;

constexpr const char* kSymbol = "SOAK";
constexpr auto kPause = 5s;               // the host's reconnect pause
constexpr auto kPauseTolerance = 500ms;   // what the pause may be off by
constexpr std::uint64_t kMostPerWrite = 4096 * 4;  // the relay's largest write, in messages
constexpr auto kWait = 60s;               // deadline of every wait on the host or the relay

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ---- This process, from /proc ----

// Messages the relay counted written whole, summed over its connections, from its lines.
std::uint64_t flood_sent(const RelaySimProcess& relay) {
  static const std::regex progress(R"(^connection (\d+) flood sent (\d+)$)");
  std::map<std::string, std::uint64_t> last;
  for (const auto& line : relay.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, progress)) last[m[1].str()] = std::stoull(m[2].str());
  }
  std::uint64_t sum = 0;
  for (const auto& [connection, sent] : last) sum += sent;
  return sum;
}

std::size_t count_lines(const RelaySimProcess& relay, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : relay.lines()) n += line.find(text) != std::string::npos;
  return n;
}

std::unique_ptr<RelaySimProcess> start_relay(std::uint16_t port, std::uint64_t flood, std::uint64_t seed) {
  return std::make_unique<RelaySimProcess>(std::vector<std::string>{
      "--port", std::to_string(port), "--flood", std::to_string(flood), "--flood-progress", "--seed",
      std::to_string(seed)});
}

// ---- Figures ----

struct Options {
  int kills = 50;
  int max_uptime_ms = 3000;
  std::uint64_t seed = 1;
  std::uint64_t slow_records = 600'000;
  int slow_emit_ms = 100;
  bool run_kills = true;
  bool run_slow = true;
};

// ---- Scenario 1: relay kills ----

struct Cycle {
  double uptime_s = 0;       // from the connection's line to the kill
  double noticed_s = 0;      // from the kill to the host's pause line
  double restart_s = 0;      // from the pause line to the relay listening again
  std::uint64_t sent = 0;    // messages the relay counted written whole
  std::uint64_t applied = 0; // growth of update_count over the connection
  std::size_t subscriptions = 0;
  std::string end;           // how the host saw the connection end
};

void relay_kills(const Options& options, HostLog& log, Faults& faults) {
  std::mt19937_64 random(options.seed);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  // The relay floods for ever: it only ends by the kill.
  constexpr std::uint64_t kEndless = 1'000'000'000'000ULL;

  std::printf("\n== Relay kills: %d kills with SIGKILL during the flood, restarts on the same port ==\n", options.kills);
  auto relay = start_relay(0, kEndless, options.seed);
  const std::uint16_t port = relay->port();
  auto handle = std::make_shared<CountingHandle>();
  log.watch(handle);
  std::vector<Cycle> cycles;
  std::vector<Clock::time_point> back_at;  // when each restarted relay was listening
  ProcessFigures first, last;
  std::vector<double> rss_trace;
  {
    Host host(handle, port, kSymbol);
    auto connected = log.wait_for(LineKind::Connected, 1);
    if (!connected) {
      faults.check(false, "the host never connected to the relay");
      return;
    }
    std::this_thread::sleep_for(1s);  // the flood runs: buffers and channels at their steady size
    first = sample_self();

    for (int i = 1; i <= options.kills; ++i) {
      Cycle cycle;
      const double uptime = uniform(0, options.max_uptime_ms / 1000.0);
      const auto kill_at = connected->at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(uptime));
      std::this_thread::sleep_until(kill_at);
      const auto killed = Clock::now();
      cycle.uptime_s = seconds_between(connected->at, killed);
      ::kill(relay->pid(), SIGKILL);
      relay->stop();  // reaps it and reads the rest of its output
      cycle.sent = flood_sent(*relay);
      cycle.subscriptions = count_lines(*relay, "subscribed l2 " + std::string(kSymbol));

      const auto pause = log.wait_for_after(LineKind::PauseStarts, killed);
      if (!pause) {
        faults.check(false, "kill " + std::to_string(i) + ": the host did not notice the relay's end");
        break;
      }
      cycle.noticed_s = seconds_between(killed, pause->at);
      // Back before the first attempt, or after one or two refused attempts; never within
      // 0.7 s of an attempt, so which attempt is "the first after the return" is clear.
      const double choice = uniform(0, 1);
      const double down = choice < 0.6 ? uniform(0.1, 4.3) : choice < 0.9 ? uniform(5.7, 9.3) : uniform(10.7, 14.3);
      std::this_thread::sleep_until(pause->at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(down)));
      relay = start_relay(port, kEndless, options.seed + static_cast<std::uint64_t>(i));
      back_at.push_back(Clock::now());
      cycle.restart_s = seconds_between(pause->at, back_at.back());

      connected = log.wait_for(LineKind::Connected, static_cast<std::size_t>(i + 1));
      if (!connected) {
        faults.check(false, "kill " + std::to_string(i) + ": the host did not connect again");
        break;
      }
      cycles.push_back(cycle);
      rss_trace.push_back(sample_self().rss_mb);
      if (i % 10 == 0) {
        const auto now = sample_self();
        std::printf("  after kill %3d: RSS %6.1f MB, %zu descriptors, %zu threads\n", i, now.rss_mb, now.fds, now.threads);
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(1s);
    last = sample_self();
  }
  relay.reset();

  // The host's lines, in order: the records of each connection, the pauses, the attempts.
  const auto lines = log.lines();
  std::vector<const HostLine*> connections;
  for (const auto& l : lines) {
    if (l.kind == LineKind::Connected) connections.push_back(&l);
  }
  for (std::size_t i = 0; i < cycles.size() && i + 1 < connections.size(); ++i) {
    // All of connection i's records were applied and shown in the 5 s pause before i+1.
    cycles[i].applied = connections[i + 1]->update_count - connections[i]->update_count;
    std::string end = "end of stream";
    for (const auto& l : lines) {
      if (l.kind == LineKind::StreamError && l.at > connections[i]->at && l.at < connections[i + 1]->at) end = l.text;
    }
    cycles[i].end = end;
  }

  std::vector<double> pauses, failed_spacing;
  std::size_t attempts = 0, failed = 0;
  std::optional<Clock::time_point> pause_start, previous_failure;
  for (const auto& l : lines) {
    const bool attempt = l.kind == LineKind::Connected || l.kind == LineKind::ConnectFailed || l.kind == LineKind::SubscribeFailed;
    if (attempt) {
      ++attempts;
      if (pause_start) pauses.push_back(seconds_between(*pause_start, l.at));
      pause_start.reset();
      if (l.kind != LineKind::Connected) {
        ++failed;
        if (previous_failure) failed_spacing.push_back(seconds_between(*previous_failure, l.at));
        previous_failure = l.at;
      } else {
        previous_failure.reset();
      }
    }
    if (l.kind == LineKind::PauseStarts || l.kind == LineKind::SubscribeFailed) pause_start = l.at;
  }
  // The first attempt once each restarted relay listened: it must be the one that connected.
  std::size_t first_attempt_ok = 0, failed_after_back = 0;
  for (std::size_t r = 0; r < back_at.size(); ++r) {
    for (const auto& l : lines) {
      if (l.at < back_at[r]) continue;
      if (l.kind == LineKind::ConnectFailed || l.kind == LineKind::SubscribeFailed) {
        ++failed_after_back;
        break;
      }
      if (l.kind == LineKind::Connected) {
        ++first_attempt_ok;
        break;
      }
    }
  }

  const auto pause = spread_of(pauses);
  const auto spacing = spread_of(failed_spacing);
  std::printf("connection attempts: %zu (%zu refused while the relay was down)\n", attempts, failed);
  std::printf("pause before each attempt (host log: pause line -> attempt outcome): min %.3f s, median %.3f s, max %.3f s over %zu\n",
              pause.min, pause.median, pause.max, pause.n);
  if (spacing.n > 0) {
    std::printf("refused attempt to next attempt while down: min %.3f s, median %.3f s, max %.3f s over %zu\n", spacing.min,
                spacing.median, spacing.max, spacing.n);
  }
  std::printf("first attempt after the relay listened again succeeded: %zu of %zu restarts\n", first_attempt_ok, back_at.size());

  std::vector<double> uptimes, noticed, restarts;
  std::uint64_t sent_total = 0, applied_total = 0, exact = 0, beyond = 0, extra_max = 0, short_of = 0;
  std::map<std::string, int> ends;
  std::size_t restarts_within_pause = 0;
  for (const auto& c : cycles) {
    uptimes.push_back(c.uptime_s);
    noticed.push_back(c.noticed_s);
    restarts.push_back(c.restart_s);
    restarts_within_pause += c.restart_s < 5.0;
    sent_total += c.sent;
    applied_total += c.applied;
    ++ends[c.end];
    if (c.applied == c.sent) {
      ++exact;
    } else if (c.applied > c.sent) {
      ++beyond;
      extra_max = std::max(extra_max, c.applied - c.sent);
    } else {
      short_of += c.sent - c.applied;
    }
    // None when the kill came before the subscription reached the relay; never two.
    faults.check(c.subscriptions <= 1, "a relay saw " + std::to_string(c.subscriptions) + " subscriptions");
  }
  const auto up = spread_of(uptimes);
  const auto seen = spread_of(noticed);
  const auto back = spread_of(restarts);
  std::printf("kill moment after the connection: min %.2f s, median %.2f s, max %.2f s\n", up.min, up.median, up.max);
  std::printf("kill -> host's pause line: min %.3f s, median %.3f s, max %.3f s\n", seen.min, seen.median, seen.max);
  std::printf("relay listening again after the pause line: min %.2f s, median %.2f s, max %.2f s (%zu before the first attempt, %zu after)\n",
              back.min, back.median, back.max, restarts_within_pause, cycles.size() - restarts_within_pause);
  std::printf("records: relay counted %llu sent whole over %zu killed connections; the host applied %llu\n",
              static_cast<unsigned long long>(sent_total), cycles.size(), static_cast<unsigned long long>(applied_total));
  std::printf("  connections applied == sent: %llu; applied > sent (killed between a write and its line): %llu, by at most %llu;"
              " records short: %llu\n",
              static_cast<unsigned long long>(exact), static_cast<unsigned long long>(beyond),
              static_cast<unsigned long long>(extra_max), static_cast<unsigned long long>(short_of));
  for (const auto& [end, n] : ends) std::printf("  host saw the end as \"%s\": %d\n", end.c_str(), n);
  const auto rss = spread_of(rss_trace);
  std::printf("process   first: RSS %.1f MB, %zu descriptors, %zu threads\n", first.rss_mb, first.fds, first.threads);
  std::printf("process    last: RSS %.1f MB, %zu descriptors, %zu threads (RSS after each reconnection: min %.1f, max %.1f MB)\n",
              last.rss_mb, last.fds, last.threads, rss.min, rss.max);
  for (const auto& [event, n] : handle->events()) {
    std::printf("  events \"%s\": %llu\n", event.c_str(), static_cast<unsigned long long>(n));
  }

  faults.check(cycles.size() == static_cast<std::size_t>(options.kills), "not every kill was followed by a reconnection");
  faults.check(pause.n > 0 && pause.min >= std::chrono::duration<double>(kPause - kPauseTolerance).count() &&
                   pause.max <= std::chrono::duration<double>(kPause + kPauseTolerance).count(),
               "a reconnect pause was outside 5 s +/- 0.5 s");
  faults.check(first_attempt_ok == back_at.size() && failed_after_back == 0,
               "an attempt after the relay was back failed");
  faults.check(short_of == 0, "records the relay sent whole were not applied");
  faults.check(extra_max <= kMostPerWrite, "more records applied than the relay can have written");
  faults.check(last.fds <= first.fds, "open descriptors grew");
  faults.check(last.threads <= first.threads, "threads grew");
  faults.check(last.rss_mb <= first.rss_mb + 16, "resident memory grew by more than 16 MB");
}

// ---- Scenario 2: a slow consumer under the flood ----

void slow_consumer(const Options& options, HostLog& log, Faults& faults) {
  const std::uint64_t records = options.slow_records;
  std::printf("\n== Slow consumer: a flood of %llu records, every \"depth-update\" emit sleeps %d ms ==\n",
              static_cast<unsigned long long>(records), options.slow_emit_ms);
  auto relay = start_relay(0, records, options.seed);
  auto handle = std::make_shared<CountingHandle>(std::chrono::milliseconds(options.slow_emit_ms));
  log.watch(handle);

  struct Sample {
    double t;
    double rss_mb;
    std::uint64_t applied;
    std::uint64_t sent;  // by the relay, whole, so far
  };
  std::vector<Sample> samples;
  const auto start = Clock::now();
  std::uint64_t final_count = 0;
  bool flood_read = false;
  {
    Host host(handle, relay->port(), kSymbol);
    // Until the relay has sent everything and the host has read it to the relay's Close
    // frame, which comes after the last record, and answered it.
    const auto deadline = start + std::chrono::seconds(60 + records / 2000);
    while (Clock::now() < deadline) {
      samples.push_back(
          {seconds_between(start, Clock::now()), sample_self().rss_mb, handle->update_count(), flood_sent(*relay)});
      if (!log.wait_until([](const std::vector<HostLine>& lines) {
            return std::any_of(lines.begin(), lines.end(), [](const HostLine& l) { return l.kind == LineKind::PauseStarts; });
          },
                          1s)) {
        continue;
      }
      flood_read = true;
      break;
    }
    // No second flood: the relay goes before the host's next attempt.
    relay->stop();
    // Then what was read must all reach the book.
    const auto settle = Clock::now() + kWait;
    while (handle->update_count() < records && Clock::now() < settle) std::this_thread::sleep_for(10ms);
    final_count = handle->update_count();
    samples.push_back({seconds_between(start, Clock::now()), sample_self().rss_mb, final_count, flood_sent(*relay)});
  }
  const std::uint64_t sent = flood_sent(*relay);
  const double elapsed = samples.back().t;

  // "held back": written by the relay and not yet applied, in the socket buffers of both
  // ends, the host's read buffer and its depth channel; the relay waits while they are full.
  std::printf("  %8s %9s %12s %12s %12s\n", "time", "RSS", "relay sent", "applied", "held back");
  const std::size_t step = std::max<std::size_t>(1, samples.size() / 15);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % step != 0 && i + 1 != samples.size()) continue;
    const auto& s = samples[i];
    std::printf("  %7.1fs %6.1f MB %12llu %12llu %12lld\n", s.t, s.rss_mb, static_cast<unsigned long long>(s.sent),
                static_cast<unsigned long long>(s.applied), static_cast<long long>(s.sent) - static_cast<long long>(s.applied));
  }
  std::vector<double> rss;
  for (const auto& s : samples) rss.push_back(s.rss_mb);
  const auto r = spread_of(rss);
  std::printf("relay sent %llu whole (flood done: %s); host applied %llu in %.1f s (%.0f records/s)\n",
              static_cast<unsigned long long>(sent), count_lines(*relay, "flood done") ? "yes" : "no",
              static_cast<unsigned long long>(final_count), elapsed, static_cast<double>(final_count) / elapsed);
  std::printf("RSS over the run: min %.1f MB, median %.1f MB, max %.1f MB\n", r.min, r.median, r.max);
  std::printf("  events \"depth-update\": %llu\n",
              static_cast<unsigned long long>(handle->events()[std::string(orvalis_gui::DepthUpdatePayload::kName)]));

  faults.check(flood_read, "the host did not read the whole flood before the deadline");
  faults.check(sent == records, "the relay did not send the whole flood");
  faults.check(final_count == sent, "records read from the relay were not applied");
  faults.check(r.max <= r.min + 16, "resident memory grew by more than 16 MB under the slow consumer");
}

// ---- Command line ----


int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--kills" && has_value) {
      options.kills = static_cast<int>(parse_number(argv[++i], "--kills", 1, 10000));
    } else if (arg == "--max-uptime-ms" && has_value) {
      options.max_uptime_ms = static_cast<int>(parse_number(argv[++i], "--max-uptime-ms", 0, 600000));
    } else if (arg == "--seed" && has_value) {
      options.seed = static_cast<std::uint64_t>(parse_number(argv[++i], "--seed", 0, 1LL << 62));
    } else if (arg == "--slow-records" && has_value) {
      options.slow_records = static_cast<std::uint64_t>(parse_number(argv[++i], "--slow-records", 1, 1LL << 40));
    } else if (arg == "--slow-emit-ms" && has_value) {
      options.slow_emit_ms = static_cast<int>(parse_number(argv[++i], "--slow-emit-ms", 0, 10000));
    } else if (arg == "--scenarios" && has_value) {
      const std::string list = "," + std::string(argv[++i]) + ",";
      options.run_kills = list.find(",kills,") != std::string::npos;
      options.run_slow = list.find(",slow,") != std::string::npos;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--kills N] [--max-uptime-ms MS] [--seed N]\n"
                   "          [--slow-records N] [--slow-emit-ms MS] [--scenarios kills,slow]\n",
                   argv[0]);
      return 2;
    }
  }

  std::printf("Fault soak: the host library headless (a counting application handle) against %s\n"
              "on 127.0.0.1 in flood mode; seed %llu\n",
              ORVALIS_RELAY_SIM_PATH, static_cast<unsigned long long>(options.seed));
  auto log = std::make_shared<HostLog>();
  orvalis::log::install({log}, spdlog::level::info);
  Faults faults;
  if (options.run_kills) relay_kills(options, *log, faults);
  if (options.run_slow) slow_consumer(options, *log, faults);
  orvalis::log::install({}, spdlog::level::off);

  std::printf("\n");
  if (faults.found.empty()) {
    std::printf("no fault found\n");
    return 0;
  }
  for (const auto& fault : faults.found) std::printf("FAULT: %s\n", fault.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_soak: %s\n", error.what());
    return 1;
  }
}
