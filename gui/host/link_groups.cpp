/*
 * Changes how a window is arranged and passes its symbol on to the windows linked with it. The
 * setters check their input first and store it in the session's view values, which get_view reads
 * back. follow_link touches no other session directly: it posts a job to each, which decides there
 * whether to connect.
 */
#include "link_groups.hpp"

#include "connection.hpp"
#include "events.hpp"
#include "saved_windows.hpp"
#include "util/json_writer.hpp"

namespace orvalis_gui {
namespace {

using boost::asio::awaitable;

std::string between(std::string_view what, double low, double high) {
  std::string text = std::string(what) + " must be from ";
  orvalis::json::append_double(text, low);
  text += " to ";
  orvalis::json::append_double(text, high);
  return text;
}

}  // namespace

awaitable<CommandError> set_link_group(SessionState& session, std::string group) {
  if (!is_link_group(group)) co_return link_group_refusal();
  // Copied here because the next line moves the string into the event.
  session.values.view.link_group = group;
  emit_event(*session.app, LinkGroupPayload{std::move(group)});
  co_return std::nullopt;
}

void follow_link(SessionState& session) {
  const std::string group = session.values.view.link_group;
  if (group == kNoLinkGroup || !session.values.connected || !session.values.symbol) return;
  // The posted jobs may run after this call has ended, so they carry their own copies.
  const std::string symbol = *session.values.symbol;
  for (const auto& other : session.workspace->sessions()) {
    if (other->id() == session.session_id) continue;
    (void)other->post([group, symbol](SessionState& s) -> awaitable<void> {
      const SessionValues& v = s.values;
      // Tested when the job runs, not when it is posted, so a window that has left the group
      // meanwhile stays as it is. One that has the symbol but is disconnected does connect.
      if (v.replay || v.view.link_group != group || (v.connected && v.symbol == symbol)) co_return;
      (void)co_await connect_inner(s, symbol);
      note_window(s);
    });
  }
}

awaitable<CommandError> set_zoom(SessionState& session, double zoom) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(zoom >= kMinZoom && zoom <= kMaxZoom)) co_return between("The zoom", kMinZoom, kMaxZoom);
  session.values.view.zoom = zoom;
  session.app->set_zoom(zoom);
  co_return std::nullopt;
}

awaitable<CommandError> set_view(SessionState& session, bool chart, double chart_split) {
  // Refused before anything is stored, so a bad split leaves the chart switch unchanged as well.
  if (!(chart_split >= kMinChartSplit && chart_split <= kMaxChartSplit)) {
    co_return between("The chart's share of the height", kMinChartSplit, kMaxChartSplit);
  }
  session.values.view.chart = chart;
  session.values.view.chart_split = chart_split;
  co_return std::nullopt;
}

ViewPayload get_view(const SessionState& session) {
  const WindowView& view = session.values.view;
  return ViewPayload{view.link_group, view.zoom, view.chart, view.chart_split};
}

}  // namespace orvalis_gui
