// Plays a scenario script for one subscription (format in script_player.cpp).
#pragma once

#include "script_file.hpp"
#include "session.hpp"

namespace relay_sim {

net::awaitable<FeedEnd> play_script(Session& session, const Script& script,
                                    const Subscription& sub);

}  // namespace relay_sim
