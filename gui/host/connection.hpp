// The market connection: connect resets the per-symbol state and starts the relay
// subscription with the four forwarding tasks; disconnect stops the tasks.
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
inline constexpr std::size_t kDepthChannelCapacity = 1000;
inline constexpr std::size_t kTradeChannelCapacity = 1000;
inline constexpr std::size_t kVolumeChannelCapacity = 200;
inline constexpr std::size_t kInfoChannelCapacity = 4;
inline constexpr std::string_view kBaseTitle = "qmL2";

// White space trimmed from both ends, then upper case.
std::string normalize_symbol(std::string_view symbol);

// `remote` with "?api_key=KEY" (or "&api_key=KEY" when it already has a "?") appended
// verbatim; unchanged without a key. An empty key is still appended.
std::string build_relay_url(std::string_view remote, const std::optional<std::string>& api_key);

// "SYMBOL — qmL2"
std::string connected_title(std::string_view symbol);

// The page's connect: normalises the symbol, stores the depth (at least 10), connects.
boost::asio::awaitable<CommandError> connect(AppHandlePtr app, AppStatePtr state, std::string symbol,
                                             std::size_t depth);

// Replaces any running connection by a new one for `symbol`. Never fails.
boost::asio::awaitable<CommandError> connect_inner(AppHandlePtr app, AppStatePtr state, std::string symbol);

// The page's disconnect: stops the connection and tells the page.
boost::asio::awaitable<CommandError> disconnect(AppHandlePtr app, AppStatePtr state);

// Stops the forwarding tasks and the LULD feed and clears the per-connection totals.
// Emits nothing.
boost::asio::awaitable<void> disconnect_inner(AppStatePtr state);

}  // namespace orvalis_gui
