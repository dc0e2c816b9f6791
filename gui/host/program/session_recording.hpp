// The host's side of --record: starts the session recording for the workspace and ends it
// with the program. Each market connection's feeds write to it through their taps
// (market/frame_tap.hpp).
#pragma once

#include <memory>
#include <string>

#include "recording/session_recorder.hpp"
#include "sessions/workspace.hpp"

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

}  // namespace orvalis_gui
