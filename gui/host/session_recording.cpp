#include "session_recording.hpp"

#include "util/log.hpp"

namespace orvalis_gui {

using orvalis::recording::SessionRecorder;

void start_recording(const WorkspacePtr& workspace, const std::string& path) {
  // Weak: the recorder belongs to the workspace.
  std::weak_ptr<Workspace> weak_workspace = workspace;
  auto on_failure = [weak_workspace](const std::string& reason) {
    orvalis::log::get(orvalis::log::kGui)->error("{}", reason);
    auto ws = weak_workspace.lock();
    if (!ws) return;
    ws->set_recording(false);
    ws->emit_to_every_window([](AppHandle& app) { emit_event(app, RecordingStatusPayload{false}); });
  };
  // On before the writer starts: a first write that fails turns it off after this.
  workspace->set_recording(true);
  auto opened = SessionRecorder::open(path, std::move(on_failure));
  if (auto* error = std::get_if<std::string>(&opened)) {
    workspace->set_recording(false);
    orvalis::log::get(orvalis::log::kGui)->error("Not recording: {}", *error);
    return;
  }
  workspace->set_recorder(std::move(std::get<std::unique_ptr<SessionRecorder>>(opened)));
  orvalis::log::get(orvalis::log::kGui)->info("Recording the relay to {}", path);
}

void finish_recording(Workspace& workspace) {
  const auto& recorder = workspace.recorder();
  if (!recorder) return;
  recorder->close();
  orvalis::log::get(orvalis::log::kGui)->info("Recording to {} closed: {} lines, at most {} waiting at once",
                                              recorder->path(), recorder->lines_written(), recorder->peak_queue());
}

orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<SessionRecorder> recorder, orvalis::recording::Feed feed,
                                        std::string symbol, std::shared_ptr<FeedHealth> health) {
  orvalis::feeds::FrameTap tap;
  if (recorder) {
    tap.opened = [recorder, feed, symbol] { recorder->connected(feed, symbol); };
    tap.text = [recorder, feed, symbol](std::string_view frame) { recorder->frame(feed, symbol, frame); };
    tap.closed = [recorder, feed, symbol] { recorder->disconnected(feed, symbol); };
  }
  if (health) tap.heard = [health] { health->heard(); };
  return tap;
}

}  // namespace orvalis_gui
