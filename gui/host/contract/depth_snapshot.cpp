/*
 * Assembles the depth event's payload from one book view, the statistics and the volume figures,
 * moving the level lists instead of copying them.
 */
#include "contract/depth_snapshot.hpp"

#include <utility>

namespace orvalis_gui {

DepthUpdatePayload make_depth_payload(BookView view, const orvalis::metrics::MetricsSnapshot& stats,
                                      double total_volume, double vwap) {
  DepthUpdatePayload p;
  p.bids = std::move(view.bids);
  p.asks = std::move(view.asks);
  // Needs both sides: 10.00 bid and 10.05 ask give 0.05, a one-sided book leaves the spread unset.
  if (view.best_bid && view.best_ask) p.spread = *view.best_ask - *view.best_bid;
  p.best_bid = view.best_bid;
  p.best_ask = view.best_ask;
  p.update_count = view.update_count;
  p.pressure = stats.pressure;
  p.pressure_z = stats.pressure_z;
  p.cumulative_delta = stats.cumulative_delta;
  p.upticks = stats.upticks;
  p.downticks = stats.downticks;
  p.total_volume = total_volume;
  p.vwap = vwap;
  return p;
}

}  // namespace orvalis_gui
