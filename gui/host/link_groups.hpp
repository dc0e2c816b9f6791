// A window's arrangement as its page changes it: the link group, through which a connect in
// one window of a colour connects every other window of it; the page's zoom; and the chart's
// state and share of the height, which the page tells the host so that they are saved.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "command_result.hpp"
#include "payload_json.hpp"
#include "session.hpp"

namespace orvalis_gui {

// Sets the window's link group ("none", "red", "green", "blue" or "yellow") and tells the
// page (link-group).
boost::asio::awaitable<CommandError> set_link_group(SessionState& session, std::string group);

// After this window connected to its symbol: every other window of its link group (none
// in "none", nor a replay's) that is not connected to that symbol connects to it, as its
// next job, as if the trader had typed it there. Those connects are not passed on again.
void follow_link(SessionState& session);

// Zooms the window's page: `zoom` from 0.5 to 2.0.
boost::asio::awaitable<CommandError> set_zoom(SessionState& session, double zoom);

// What the page shows of the chart: whether it is on, and the share of the height it takes
// (from 0.15 to 0.85).
boost::asio::awaitable<CommandError> set_view(SessionState& session, bool chart, double chart_split);

// The window's arrangement, for its page at load: chart null while neither the page nor a
// saved window has said. (The tape's filter comes with "tape-filter".)
struct ViewPayload {
  std::string link_group;
  double zoom = 1.0;
  std::optional<bool> chart;
  double chart_split = 0.0;
};
BOOST_DESCRIBE_STRUCT(ViewPayload, (), (link_group, zoom, chart, chart_split))
ViewPayload get_view(const SessionState& session);

}  // namespace orvalis_gui
