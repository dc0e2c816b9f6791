/*
 * Produces band messages by moving a reference price in small random steps and setting the bands
 * 5% above and below it.
 */
#include "luld_generator.hpp"

#include <algorithm>
#include <cmath>

#include "market_generator.hpp"
#include "wire_messages.hpp"

namespace relay_sim {

namespace {

constexpr double kBandFraction = 0.05;

// A reference of 10000 cents gives band edges of 105.0 and 95.0.
double band_edge(std::int64_t reference_cents, double factor) {
  return std::round(static_cast<double>(reference_cents) * factor) / 100.0;
}

}  // namespace

LuldGenerator::LuldGenerator(std::string symbol, std::uint64_t seed)
    : symbol_(std::move(symbol)),
      random_(stable_hash(symbol_) ^ (seed * 0xda942042e4dd58b5ULL)),
      reference_cents_(opening_price_cents(symbol_, seed)) {}

std::string LuldGenerator::next() {
  const auto index = count_++;
  if (index % 5 == 1) return ping_message();
  if (index > 0) {
    // At 10000 cents a step is at most 20 cents either way; the minimum of 1 keeps prices below
    // 500 cents moving.
    const auto step = std::max<std::int64_t>(1, reference_cents_ / 500);
    reference_cents_ = std::max<std::int64_t>(100, reference_cents_ + random_.between(-step, step));
  }
  return luld_message(symbol_, band_edge(reference_cents_, 1.0 + kBandFraction),
                      band_edge(reference_cents_, 1.0 - kBandFraction),
                      index == 0 ? "Opening Update" : "Price Band");
}

}  // namespace relay_sim
