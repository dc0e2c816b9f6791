// What a fuzz target checks beyond the sanitizers: a property every input must keep. A
// broken one aborts, which libFuzzer records as a crash with its input and the replay test
// reports as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvalis::fuzz {

inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace orvalis::fuzz
