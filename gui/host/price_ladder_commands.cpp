#include "price_ladder_commands.hpp"

#include <optional>
#include <utility>

namespace orvalis_gui {

void set_price_ladder(SessionState& session, const PriceLadderArgs& args) {
  // A range that is no range of prices is kept as none: the host then centres on the touch
  // (price_ladder_payload.hpp); the page's numbers never reach further than that.
  std::optional<std::pair<double, double>> range;
  if (args.low > 0 && args.high >= args.low) range.emplace(args.low, args.high);
  session.price_ladder->set(args.shown, range);
}

PriceLadderStatePayload get_price_ladder(const SessionState& session) {
  return {session.price_ladder->read().shown};
}

}  // namespace orvalis_gui
