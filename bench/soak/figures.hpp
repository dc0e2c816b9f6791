// What the soaks make of their samples: the spread of a figure and the faults found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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

// Every check that failed, in the words of its fault.
struct Faults {
  std::vector<std::string> found;
  void check(bool ok, std::string what) {
    if (!ok) found.push_back(std::move(what));
  }
};

}  // namespace orvalis::bench
