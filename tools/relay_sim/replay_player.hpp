// Serves a session recording (--replay) for one subscription: the frames recorded on this
// endpoint's feed, verbatim, with their recorded spacing divided by --speed.
#pragma once

#include "recording/recording_format.hpp"
#include "session.hpp"

namespace relay_sim {

net::awaitable<FeedEnd> play_replay(Session& session, const orvalis::recording::Recording& recording,
                                    const Subscription& sub);

}  // namespace relay_sim
