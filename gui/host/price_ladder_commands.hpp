// The page's commands of the price ladder: whether it is shown, and the prices in view.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "command_args.hpp"
#include "payload_json.hpp"
#include "session.hpp"

namespace orvalis_gui {

// set_price_ladder: `shown`, and the lowest and highest price in view (`low`, `high`; 0 and
// 0 while the page has none: the host then centres on the touch).
struct PriceLadderArgs {
  bool shown = false;
  double low = 0.0;
  double high = 0.0;
  static PriceLadderArgs read(ArgReader& args) {
    PriceLadderArgs out;
    out.shown = args.boolean("shown");
    out.low = args.number("low");
    out.high = args.number("high");
    return out;
  }
};

// Result of get_price_ladder: whether the window shows it (at start, as --dom says).
struct PriceLadderStatePayload {
  bool shown = false;
};
BOOST_DESCRIBE_STRUCT(PriceLadderStatePayload, (), (shown))

void set_price_ladder(SessionState& session, const PriceLadderArgs& args);
PriceLadderStatePayload get_price_ladder(const SessionState& session);

}  // namespace orvalis_gui
