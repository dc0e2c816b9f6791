// What an endpoint sends after a subscription when no script is given: the generated
// market on /api/ws/l2, the LULD bands on /api/ws/luld, or the depth flood.
#pragma once

#include "session.hpp"

namespace relay_sim {

net::awaitable<FeedEnd> play_market(Session& session, const Subscription& sub);
net::awaitable<FeedEnd> play_luld(Session& session, const Subscription& sub);
net::awaitable<FeedEnd> play_flood(Session& session, const Subscription& sub);

}  // namespace relay_sim
