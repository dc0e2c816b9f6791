// A window that replays a recording (--replay) instead of connecting: it joins the
// workspace's replay deck for its symbol, its transport bar drives the deck, and the
// commands that would connect it are refused.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "contract/command_args.hpp"
#include "contract/command_result.hpp"
#include "playback/replay_deck.hpp"
#include "sessions/session.hpp"

namespace orvalis_gui {

// "SYMBOL — qmL2 — REPLAY"
std::string replay_title(std::string_view symbol);

// The window joins the deck for its symbol and its page is brought to the position; when
// the recording could not be opened, its page hears why.
boost::asio::awaitable<void> open_replay_window(SessionState& session);

// The window leaves the deck (its session ends).
boost::asio::awaitable<void> leave_replay(SessionState& session);

// replay_control's arguments: {"action":..., "ms":N, "speed":X}, "ms" and "speed" as the
// action needs them.
struct ReplayControlArgs {
  ReplayControl control;
  static ReplayControlArgs read(ArgReader& args);
};

boost::asio::awaitable<CommandError> replay_control(SessionState& session, ReplayControl control);

}  // namespace orvalis_gui
