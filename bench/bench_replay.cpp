// The replay of a recording in the viewer, on a one-hour recording at rate 500 (about 1.8 M
// lines, generated from the simulated relay's market unless --file names one):
//   load   reading the file into timelines and building each symbol's index (checkpoints,
//          chart history), against 3 s;
//   seek   the full state (book, statistics, tape, chart) at random positions, median and
//          worst, against 100 ms;
//   play   advancing in 16 ms steps of a host's clock at x64: the frames a second it can
//          apply against the frames a second x64 needs, and the whole file as fast as possible;
//   memory what the loaded replay holds (RSS and PSS growth, peak RSS growth) against twice
//          the file's size.
// The file is read from the page cache (just written, or read once to count its lines).
// Several rounds; the medians are printed.
//
// Usage: bench_replay [--file F | --write F] [--seconds N (3600)] [--rate R (500)] [--seeks N (300)] [--rounds N (3)]
//   --file F   measure this recording; --write F  generate into F and keep it
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recording_generator.hpp"
#include "replay/replay_file.hpp"
#include "replay/symbol_replay.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvalis::replay::ReplayFile;
using orvalis::replay::SymbolReplay;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status or smaps_rollup, in kB.
long proc_kb(const char* file, const char* field) {
  std::ifstream in(file);
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

struct Memory {
  long rss_kb = proc_kb("/proc/self/smaps_rollup", "Rss");
  long pss_kb = proc_kb("/proc/self/smaps_rollup", "Pss");
  long peak_kb = proc_kb("/proc/self/status", "VmHWM");
};

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU time of the process so far (every thread), in ms: the load's cost apart from waiting
// for a core on a busy machine.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Round {
  double load_ms = 0, read_ms = 0, index_ms = 0, load_cpu_ms = 0;
  double seek_median_ms = 0, seek_max_ms = 0;
  double play_rate = 0, needed_rate = 0, fastest_ms = 0;
  double rss_mb = 0, pss_mb = 0, peak_mb = 0;
};

Round run_round(const std::string& path, int seeks, std::uint64_t seed) {
  Round r;
  // What an earlier round freed goes back to the system, so this round's growth is its own.
  malloc_trim(0);
  reset_peak();
  const Memory before;
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  auto opened = ReplayFile::open(path);
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::exit(1);
  }
  auto file = std::move(std::get<std::unique_ptr<ReplayFile>>(opened));
  r.read_ms = ms_since(start);
  const auto indexing = Clock::now();
  std::vector<std::unique_ptr<SymbolReplay>> replays;
  for (const auto& symbol : file->symbols()) replays.push_back(std::make_unique<SymbolReplay>(*file, symbol));
  r.index_ms = ms_since(indexing);
  r.load_ms = ms_since(start);
  r.load_cpu_ms = cpu_ms() - cpu_before;
  const Memory loaded;
  r.rss_mb = (loaded.rss_kb - before.rss_kb) / 1024.0;
  r.pss_mb = (loaded.pss_kb - before.pss_kb) / 1024.0;
  r.peak_mb = (loaded.peak_kb - before.rss_kb) / 1024.0;

  SymbolReplay& replay = *replays.front();
  const std::int64_t end = replay.end_ms();
  std::mt19937_64 random(seed);
  std::vector<double> times;
  std::size_t shown = 0;
  for (int i = 0; i < seeks; ++i) {
    const auto at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end + 1));
    const auto t = Clock::now();
    replay.seek(at);
    // Everything a seek shows: the book, the tape, the chart's five minutes.
    shown += replay.tape().size() + replay.chart().snapshots.size() + (replay.state().snapshot ? 1 : 0);
    times.push_back(ms_since(t));
  }
  r.seek_median_ms = median(times);
  r.seek_max_ms = *std::max_element(times.begin(), times.end());

  // x64 from the start: each 16 ms of the host's clock plays 1024 ms of the recording.
  const std::size_t steps = file->timeline(replay.symbol())->steps.size();
  replay.seek(-1);
  const auto play = Clock::now();
  for (std::int64_t at = 0; at < end + 1024; at += 1024) shown += replay.advance(at).trades_passed;
  const double play_s = ms_since(play) / 1000.0;
  r.play_rate = static_cast<double>(steps) / play_s;
  r.needed_rate = static_cast<double>(steps) / (static_cast<double>(end) / 1000.0) * 64.0;
  replay.seek(-1);
  const auto fastest = Clock::now();
  shown += replay.advance(end).trades_passed;
  r.fastest_ms = ms_since(fastest);
  if (shown == 0) std::fprintf(stderr, "nothing shown\n");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::string write;
  std::int64_t seconds = 3600;
  double rate = 500;
  int seeks = 300;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--file") file = argv[i + 1];
    else if (option == "--write") write = argv[i + 1];
    else if (option == "--seconds") seconds = std::atoll(argv[i + 1]);
    else if (option == "--rate") rate = std::atof(argv[i + 1]);
    else if (option == "--seeks") seeks = std::atoi(argv[i + 1]);
    else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::string generated;
  if (file.empty()) {
    generated = !write.empty() ? write
                               : (std::filesystem::temp_directory_path() /
                                  ("bench_replay_" + std::to_string(::getpid()) + ".jsonl"))
                                     .string();
    relay_sim::GeneratedRecording session;
    session.rate = rate;
    session.seconds = seconds;
    const auto t = Clock::now();
    std::ofstream out(generated, std::ios::binary);
    relay_sim::write_generated_session(out, session);
    out.close();
    std::printf("generated %s: %lld s at rate %.0f in %.1f s\n", generated.c_str(), static_cast<long long>(seconds), rate,
                ms_since(t) / 1000.0);
    file = generated;
  }
  std::size_t lines = 0;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++lines;
  }
  const double size_mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  std::printf("file: %zu lines, %.1f MB\n", lines, size_mb);

  std::vector<Round> results;
  for (int i = 0; i < rounds; ++i) {
    const Round r = run_round(file, seeks, 1000 + static_cast<std::uint64_t>(i));
    std::printf(
        "round %d: load %.0f ms (read %.0f + index %.0f; CPU %.0f ms); seek median %.2f ms, max %.2f ms; x64 applies %.0f "
        "frames/s (needs %.0f), all as fast as possible in %.0f ms; memory RSS +%.0f MB, PSS +%.0f MB, peak +%.0f MB\n",
        i + 1, r.load_ms, r.read_ms, r.index_ms, r.load_cpu_ms, r.seek_median_ms, r.seek_max_ms, r.play_rate, r.needed_rate,
        r.fastest_ms, r.rss_mb, r.pss_mb, r.peak_mb);
    results.push_back(r);
  }
  const auto med = [&](double Round::*field) {
    std::vector<double> v;
    for (const auto& r : results) v.push_back(r.*field);
    return median(v);
  };
  std::printf("\nmedians over %d rounds (%zu lines, %.1f MB):\n", rounds, lines, size_mb);
  std::printf("  load          %8.0f ms   (goal <= 3000 ms; read %.0f, index %.0f; CPU %.0f ms on all threads)\n",
              med(&Round::load_ms), med(&Round::read_ms), med(&Round::index_ms), med(&Round::load_cpu_ms));
  std::printf("  seek          %8.2f ms median, %.2f ms max   (goal <= 100 ms)\n", med(&Round::seek_median_ms),
              med(&Round::seek_max_ms));
  std::printf("  play x64      %8.0f frames/s applied, %.0f needed: %.0fx headroom; whole file as fast as possible %.0f ms\n",
              med(&Round::play_rate), med(&Round::needed_rate), med(&Round::play_rate) / med(&Round::needed_rate),
              med(&Round::fastest_ms));
  std::printf("  memory        RSS +%.0f MB, PSS +%.0f MB, peak RSS +%.0f MB = %.2fx the file   (goal <= 2x)\n",
              med(&Round::rss_mb), med(&Round::pss_mb), med(&Round::peak_mb), med(&Round::peak_mb) / size_mb);
  if (!generated.empty() && write.empty()) std::filesystem::remove(generated);
  return 0;
}
