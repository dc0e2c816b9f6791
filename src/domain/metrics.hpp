// Order-flow statistics of the shown book: pressure with its rolling z-score, a
// cumulative imbalance and recent best-bid moves. Counts snapshots, not time; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "domain/rolling_window.hpp"

namespace orvalis::metrics {

struct MetricsSnapshot {
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;

  friend bool operator==(const MetricsSnapshot&, const MetricsSnapshot&) = default;
};

class MetricsTracker {
 public:
  static constexpr std::size_t PRESSURE_WINDOW = 20;
  static constexpr std::size_t TICK_WINDOW = 20;
  static constexpr std::size_t MIN_Z_SAMPLES = 5;
  static constexpr double TICK_EPSILON = 0.00001;
  static constexpr double STD_EPSILON = 0.000000001;

  // One slot beyond each window: a value is appended before the oldest is dropped.
  using PressureHistory = RollingWindow<double, PRESSURE_WINDOW + 1>;
  using TickHistory = RollingWindow<std::int8_t, TICK_WINDOW + 1>;

  MetricsTracker() = default;

  // Feeds one shown snapshot: summed visible bid and ask sizes, and the best bid of the
  // whole book (absent when the bid side is empty).
  MetricsSnapshot update(std::int64_t bid_size, std::int64_t ask_size,
                         std::optional<double> best_bid) noexcept;

  const std::optional<double>& last_bid() const noexcept { return last_bid_; }
  const PressureHistory& pressure_history() const noexcept { return pressure_history_; }
  const TickHistory& tick_history() const noexcept { return tick_history_; }
  double cumulative_delta() const noexcept { return cumulative_delta_; }

 private:
  std::optional<double> last_bid_;
  PressureHistory pressure_history_;
  TickHistory tick_history_;
  double cumulative_delta_ = 0.0;
};

}  // namespace orvalis::metrics
