/*
 * Ties a window's session to the workspace's replay deck: joining, steering and leaving it. The
 * deck is handed the window's app handle on joining, and the same handle's raw pointer names the
 * window when it is steered or leaves.
 */
#include "sessions/replay_window.hpp"

#include <algorithm>
#include <cmath>

#include "sessions/connection.hpp"
#include "util/log.hpp"

namespace orvalis_gui {

std::string replay_title(std::string_view symbol) { return connected_title(symbol) + " \xE2\x80\x94 REPLAY"; }

boost::asio::awaitable<void> open_replay_window(SessionState& session) {
  const auto& workspace = *session.workspace;
  if (const auto& error = workspace.replay_error()) {
    ReplayInfoPayload info;
    info.error = *error;
    emit_event(*session.app, info);
    co_return;
  }
  const auto& deck = workspace.replay();
  if (!deck || !session.values.symbol) co_return;
  if (session.app->window_open()) session.app->set_title(replay_title(*session.values.symbol));
  co_await deck->attach(session.app, *session.values.symbol, session.values.depth);
}

boost::asio::awaitable<void> leave_replay(SessionState& session) {
  // Every session winds down through here, so without a deck this does nothing.
  if (const auto& deck = session.workspace->replay()) co_await deck->detach(session.app.get());
}

ReplayControlArgs ReplayControlArgs::read(ArgReader& args) {
  ReplayControlArgs out;
  out.control.action = args.string("action");
  if (out.control.action == "seek") {
    const double ms = args.number("ms", "a position in milliseconds");
    // Clamped before rounding because llround has no defined result beyond its range: 1500.6 gives
    // 1501, 1e20 gives 1e15. A NaN or infinity leaves ms as it was constructed.
    if (std::isfinite(ms)) out.control.ms = static_cast<std::int64_t>(std::llround(std::clamp(ms, -1e15, 1e15)));
  }
  if (out.control.action == "speed") out.control.speed = args.number("speed", "0 (as fast as possible) or a positive number");
  return out;
}

boost::asio::awaitable<CommandError> replay_control(SessionState& session, ReplayControl control) {
  const auto& deck = session.workspace->replay();
  if (!session.values.replay || !deck) co_return "No recording is open in this window";
  co_return co_await deck->control(session.app.get(), std::move(control));
}

}  // namespace orvalis_gui
