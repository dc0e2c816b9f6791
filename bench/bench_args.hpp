// What the benchmarks' command lines share.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvalis::bench {

// `text` as a whole number from `low` to `high`, or an error naming the option `name`.
inline long long parse_number(const std::string& text, const char* name, long long low, long long high) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) {
    throw std::runtime_error(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
  }
  return value;
}

}  // namespace orvalis::bench
