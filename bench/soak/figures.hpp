// What the soaks make of their samples: the spread of a figure and the faults found.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace orvalis::bench {

struct Spread {
  double min = 0, median = 0, max = 0;
  std::size_t n = 0;
};

inline Spread spread_of(std::vector<double> v) {
  Spread s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

// This process's open files, threads, resident memory and the heap its allocator has out.
struct ProcessFigures {
  std::size_t fds = 0;
  std::size_t threads = 0;
  double rss_mb = 0;
  double heap_mb = 0;  // what the allocator has handed out and not had back, all arenas
};

inline std::size_t directory_entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

inline ProcessFigures sample_self() {
  ProcessFigures f;
  f.fds = directory_entries("/proc/self/fd") - 1;  // less the one the listing itself holds open
  f.threads = directory_entries("/proc/self/task");
  const std::string status = orvalis::testing::read_text_file("/proc/self/status");
  const auto at = status.find("VmRSS:");
  if (at != std::string::npos) f.rss_mb = std::stod(status.substr(at + 6)) / 1024.0;  // kB
  const struct mallinfo2 heap = ::mallinfo2();
  f.heap_mb = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
  return f;
}

// Every check that failed, in the words of its fault.
struct Faults {
  std::vector<std::string> found;
  void check(bool ok, std::string what) {
    if (!ok) found.push_back(std::move(what));
  }
};

}  // namespace orvalis::bench
