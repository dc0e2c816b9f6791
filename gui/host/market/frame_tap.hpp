// A market connection's share of the session recording: the tap each of its feeds calls, so
// the recording holds what the relay and the LULD feed sent while connected, and the
// stale-data warning hears every relay frame.
#pragma once

#include <memory>
#include <string>

#include "feeds/feed_support.hpp"
#include "market/feed_health.hpp"
#include "recording/session_recorder.hpp"

namespace orvalis_gui {

// The tap of one feed of a market connection: its connections and frames go to `recorder`
// under `symbol`, and `health` hears of every frame; either may be null. The feed calls the
// tap from its own task only, and the connection waits for that task's end when it stops,
// so a stopped connection records nothing more.
orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<orvalis::recording::SessionRecorder> recorder,
                                        orvalis::recording::Feed feed, std::string symbol,
                                        std::shared_ptr<FeedHealth> health);

}  // namespace orvalis_gui
