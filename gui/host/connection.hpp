// The market connection's commands: connect resets the per-symbol state and opens a new
// connection, disconnect stops it, and the LULD switch starts or stops the connection's
// LULD feed. All three hold the state's connection lock, so each sees the others' work whole.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "app_state.hpp"

namespace orvalis_gui {

// Error text of a command, or none on success.
using CommandError = std::optional<std::string>;

inline constexpr std::size_t kMinDepth = 10;
inline constexpr std::string_view kBaseTitle = "qmL2";

// White space trimmed from both ends, then upper case.
std::string normalize_symbol(std::string_view symbol);

// "SYMBOL — qmL2"
std::string connected_title(std::string_view symbol);

// The page's connect: normalises the symbol, stores the depth (at least 10), connects.
boost::asio::awaitable<CommandError> connect(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::size_t depth);

// Replaces any running connection by a new one for `symbol`. Never fails.
boost::asio::awaitable<CommandError> connect_inner(AppHandlePtr app, AppStatePtr state, std::string symbol);

// The page's disconnect: stops the connection and tells the page.
boost::asio::awaitable<CommandError> disconnect(AppHandlePtr app, AppStatePtr state);

// Stops the running connection (its forwarding tasks and its LULD feed) and marks the host
// disconnected. Emits nothing.
boost::asio::awaitable<void> disconnect_inner(AppStatePtr state);

// The page's LULD switch. Enabled while connected, it (re)starts the feed for the
// connection's symbol; disabled, it stops the feed and tells the page the feed is off.
boost::asio::awaitable<void> set_luld_enabled(AppHandlePtr app, AppStatePtr state, bool enabled);

}  // namespace orvalis_gui
