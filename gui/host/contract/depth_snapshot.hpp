// One "depth-update" snapshot, built from the book, the statistics and the volume values.
// Split from the depth task so the work of one snapshot can be measured on its own.
#pragma once

#include "contract/events.hpp"
#include "domain/book_view.hpp"
#include "domain/metrics.hpp"

namespace orvalis_gui {

using orvalis::book::BookView;
using orvalis::book::view_book;
using orvalis::book::visible_size;

DepthUpdatePayload make_depth_payload(BookView view, const orvalis::metrics::MetricsSnapshot& stats,
                                      double total_volume, double vwap);

}  // namespace orvalis_gui
