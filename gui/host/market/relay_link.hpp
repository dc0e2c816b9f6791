// Whether the relay link of one market connection is up, told to the page at once
// ("relay-link"): down as soon as the relay feed loses its connection (the relay or the
// network ended it) or fails to open one, up again at the first message of a new
// connection. The stale-data warning (feed_health) is for a link that is up but silent;
// this is for the link itself, which the lamp would otherwise show as live for the whole
// pause before the next attempt.
#pragma once

#include <string>

#include "app_handle.hpp"
#include "feeds/feed_support.hpp"

namespace orvalis_gui {

// Adds the link's hooks to the relay feed's `tap`, beside those it holds. The link is taken
// to be up at the connect, as the page shows it, so a connection that opens and speaks
// sends nothing; only a change is sent. The feed calls the hooks from its own task only.
void watch_relay_link(orvalis::feeds::FrameTap& tap, AppHandlePtr app, std::string symbol);

}  // namespace orvalis_gui
