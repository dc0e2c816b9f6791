// The host's side of --record: starts the session recording for the workspace, ends it with
// the program, and taps each feed of a market connection, so the recording holds what the
// relay sent while connected and the stale-data warning hears every relay frame.
#pragma once

#include <memory>
#include <string>

#include "feed_health.hpp"
#include "feeds/feed_support.hpp"
#include "recording/session_recorder.hpp"
#include "workspace.hpp"

namespace orvalis_gui {

// Opens the recording of `path` for the workspace being built (before any window): the
// recorder, or null when the file cannot be opened. When it cannot, or the recording stops
// later (a write fails, the queue fills up), one ERROR line names the file and the reason,
// the workspace's recording flag turns false and the viewer goes on without recording; a
// recording that stopped is told to every window's page ("recording-status").
std::shared_ptr<orvalis::recording::SessionRecorder> open_recording(const std::weak_ptr<Workspace>& workspace,
                                                                    const std::string& path);

// Writes what is still queued and ends the recording: the program calls it before it ends.
void finish_recording(Workspace& workspace);

// The tap of one feed of a market connection: its connections and frames go to `recorder`
// under `symbol`, and `health` hears of every frame; either may be null. The feed calls the
// tap from its own task only, and the connection waits for that task's end when it stops,
// so a stopped connection records nothing more.
orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<orvalis::recording::SessionRecorder> recorder,
                                        orvalis::recording::Feed feed, std::string symbol,
                                        std::shared_ptr<FeedHealth> health);

}  // namespace orvalis_gui
