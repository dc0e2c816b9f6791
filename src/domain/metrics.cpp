#include "domain/metrics.hpp"

#include <cmath>

namespace orvalis::metrics {

namespace {

std::optional<double> z_score(double pressure, const MetricsTracker::PressureHistory& history) {
  if (history.size() < MetricsTracker::MIN_Z_SAMPLES) return std::nullopt;
  const auto n = static_cast<double>(history.size());
  double sum = 0.0;
  for (double value : history) sum += value;
  const double mean = sum / n;
  double squares = 0.0;
  for (double value : history) squares += (value - mean) * (value - mean);
  const double std_dev = std::sqrt(squares / n);
  // A flat (or non-numeric) window has no meaningful spread: report no deviation.
  if (!(std_dev > MetricsTracker::STD_EPSILON)) return 0.0;
  return (pressure - mean) / std_dev;
}

}  // namespace

MetricsSnapshot MetricsTracker::update(std::int64_t bid_size, std::int64_t ask_size,
                                       std::optional<double> best_bid) noexcept {
  MetricsSnapshot snapshot;

  snapshot.pressure =
      ask_size > 0 ? static_cast<double>(bid_size) / static_cast<double>(ask_size) : 1.0;
  pressure_history_.push_back(snapshot.pressure);
  if (pressure_history_.size() > PRESSURE_WINDOW) pressure_history_.pop_front();
  snapshot.pressure_z = z_score(snapshot.pressure, pressure_history_);

  // Sizes are summed from the wire; 128-bit arithmetic keeps absurd values from
  // overflowing while giving the same result as 64-bit for every realistic book. A side
  // summing below 0 is no book: with it the imbalance would leave -1..+1 (100 against -99
  // adds 199), so such a snapshot adds nothing.
  const __int128 total = static_cast<__int128>(bid_size) + ask_size;
  if (bid_size >= 0 && ask_size >= 0 && total > 0) {
    const __int128 difference = static_cast<__int128>(bid_size) - ask_size;
    cumulative_delta_ += static_cast<double>(difference) / static_cast<double>(total);
  }

  if (best_bid) {
    const double bid = *best_bid;
    if (last_bid_) {
      const double previous = *last_bid_;
      if (bid > previous + TICK_EPSILON) {
        tick_history_.push_back(1);
      } else if (bid < previous - TICK_EPSILON) {
        tick_history_.push_back(-1);
      }
      if (tick_history_.size() > TICK_WINDOW) tick_history_.pop_front();
    }
    // The reference follows the best bid even when the change was too small to count.
    last_bid_ = bid;
  }

  for (std::int8_t tick : tick_history_) {
    if (tick > 0) ++snapshot.upticks;
    if (tick < 0) ++snapshot.downticks;
  }
  snapshot.cumulative_delta = cumulative_delta_;
  return snapshot;
}

}  // namespace orvalis::metrics
