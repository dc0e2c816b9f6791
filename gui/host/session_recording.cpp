/*
 * Opens, feeds and closes the recorder that a workspace holds, logging how each step ends. The
 * workspace's recording flag is raised before the recorder opens and lowered again if opening
 * fails; a failure reported through the callback goes to the workspace as well as the log.
 */
#include "session_recording.hpp"

#include "util/log.hpp"

namespace orvalis_gui {

using orvalis::recording::SessionRecorder;

std::shared_ptr<SessionRecorder> open_recording(const std::weak_ptr<Workspace>& workspace, const std::string& path) {
  const auto built = workspace.lock();
  if (!built) return nullptr;
  // Weak: the recorder belongs to the workspace.
  auto on_failure = [workspace](const std::string& reason) {
    orvalis::log::get(orvalis::log::kGui)->error("{}", reason);
    // If the workspace is already gone, the log line above is all that remains of the failure.
    if (auto ws = workspace.lock()) ws->recording_stopped();
  };
  // On before the writer starts: a first write that fails turns it off after this.
  built->set_recording(true);
  auto opened = SessionRecorder::open(path, std::move(on_failure));
  if (auto* error = std::get_if<std::string>(&opened)) {
    built->set_recording(false);
    orvalis::log::get(orvalis::log::kGui)->error("Not recording: {}", *error);
    return nullptr;
  }
  orvalis::log::get(orvalis::log::kGui)->info("Recording the relay to {}", path);
  return std::move(std::get<std::unique_ptr<SessionRecorder>>(opened));
}

void finish_recording(Workspace& workspace) {
  const auto& recorder = workspace.recorder();
  if (!recorder) return;
  // Closed before the counts are read, so the line logged below includes what was still queued.
  recorder->close();
  orvalis::log::get(orvalis::log::kGui)->info("Recording to {} closed: {} lines, at most {} waiting at once",
                                              recorder->path(), recorder->lines_written(), recorder->peak_queue());
}

orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<SessionRecorder> recorder, orvalis::recording::Feed feed,
                                        std::string symbol, std::shared_ptr<FeedHealth> health) {
  orvalis::feeds::FrameTap tap;
  if (recorder) {
    // Each callback holds its own shared pointer, keeping the recorder alive as long as the tap;
    // without a recorder these three stay empty.
    tap.opened = [recorder, feed, symbol] { recorder->connected(feed, symbol); };
    tap.text = [recorder, feed, symbol](std::string_view frame) { recorder->frame(feed, symbol, frame); };
    tap.closed = [recorder, feed, symbol] { recorder->disconnected(feed, symbol); };
  }
  // Set apart from the recorder, so frames are heard even when nothing is recorded.
  if (health) tap.heard = [health] { health->heard(); };
  return tap;
}

}  // namespace orvalis_gui
