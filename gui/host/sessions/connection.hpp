// The market connection's commands: connect resets the per-symbol state and opens a new
// connection, disconnect stops it, and the LULD switch starts or stops the connection's
// LULD feed. All run as jobs of the window's session, one after another, so each sees the
// others' work whole.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/command_result.hpp"
#include "domain/symbol.hpp"
#include "sessions/session.hpp"

namespace orvalis_gui {

inline constexpr std::size_t kMinDepth = 10;
inline constexpr std::string_view kBaseTitle = "qmL2";
// What connect and disconnect answer in a window that replays a recording.
inline constexpr std::string_view kReplayRefusal = "This window replays a recording: it does not connect";

// White space trimmed from both ends, then upper case; symbol_refusal says whether the
// result may be used.
using orvalis::domain::normalize_symbol;
using orvalis::domain::symbol_refusal;

// "SYMBOL — qmL2"
std::string connected_title(std::string_view symbol);

// The page's connect: normalises and checks the symbol, stores the depth (at least 10),
// connects.
boost::asio::awaitable<CommandError> connect(SessionState& session, std::string symbol, std::size_t depth);

// Replaces any running connection by a new one for `symbol`. Never fails.
boost::asio::awaitable<CommandError> connect_inner(SessionState& session, std::string symbol);

// The page's disconnect: stops the connection and tells the page.
boost::asio::awaitable<CommandError> disconnect(SessionState& session);

// Stops the running connection (its relay subscription, forwarding tasks and LULD feed) and
// marks the window disconnected. Emits nothing.
boost::asio::awaitable<void> disconnect_inner(SessionState& session);

// The page's LULD switch. Enabled while connected, it (re)starts the feed for the
// connection's symbol; disabled, it stops the feed and tells the page the feed is off.
boost::asio::awaitable<void> set_luld_enabled(SessionState& session, bool enabled);

// What connection `connection_id`'s tasks reported; ignored once that connection is no
// longer the session's. The end of the depth stream stops the relay side and tells the page
// the connection is lost; company data is kept for get_state.
boost::asio::awaitable<void> handle_report(SessionState& session, std::uint64_t connection_id,
                                           const ConnectionReport& report);

}  // namespace orvalis_gui
