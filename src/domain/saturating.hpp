// Arithmetic on numbers that come from the wire unchecked: an absurd value pins at the
// limit of the 64-bit range instead of wrapping or overflowing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvalis::domain {

inline std::int64_t add_saturating(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// `scaled` rounded to the nearest integer, halfway cases away from zero, saturated to int64
// (NaN gives 0).
inline std::int64_t round_saturating(double scaled) noexcept {
  if (std::isnan(scaled)) return 0;
  // 2^63 is exactly representable while INT64_MAX is not: (double)INT64_MAX rounds up
  // to 2^63, so the bounds are tested against +-2^63 itself. Beyond 2^52 every double is
  // an integer, so rounding cannot carry a value across these bounds.
  constexpr double two_pow_63 = 9223372036854775808.0;
  if (scaled >= two_pow_63) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -two_pow_63) return std::numeric_limits<std::int64_t>::min();
  // Same result as std::round (half away from zero) without a library call per row.
  // Truncation is exact here, and so is the fraction: the truncation is 0 or within a
  // factor of two of scaled.
  auto rounded = static_cast<std::int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(rounded);
  if (fraction >= 0.5) ++rounded;
  if (fraction <= -0.5) --rounded;
  return rounded;
}

}  // namespace orvalis::domain
