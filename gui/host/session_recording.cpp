/*
 * Starts and closes the session recording and connects the feeds to it. start_recording has to
 * come before a market connection is opened, since the connection takes state->recorder at that
 * moment. From then on make_frame_tap wraps a FeedRecording in callbacks, and the FeedRecording
 * passes markers and frames to the recorder under its mutex until end shuts it for good. A later
 * failure comes back through on_failure, which updates the host values and tells the page.
 */
#include "session_recording.hpp"

#include "app_state.hpp"
#include "payloads.hpp"
#include "util/log.hpp"

namespace orvalis_gui {

using orvalis::recording::SessionRecorder;

void start_recording(const AppHandlePtr& app, const AppStatePtr& state, const std::string& path) {
  // Weak: the recorder belongs to the state, and the handle outlives neither in tests.
  std::weak_ptr<AppHandle> weak_app = app;
  std::weak_ptr<AppState> weak_state = state;
  auto on_failure = [weak_app, weak_state](const std::string& reason) {
    orvalis::log::get(orvalis::log::kGui)->error("{}", reason);
    if (auto s = weak_state.lock()) s->values.with([](HostValues& v) { v.recording = false; });
    if (auto a = weak_app.lock()) a->emit(kRecordingStatusEvent, to_json(RecordingStatusPayload{false}));
  };
  // On before the writer starts: a first write that fails turns it off after this.
  state->values.with([](HostValues& v) { v.recording = true; });
  auto opened = SessionRecorder::open(path, std::move(on_failure));
  if (auto* error = std::get_if<std::string>(&opened)) {
    // The flag went on before open, so a failed open has to take it back.
    state->values.with([](HostValues& v) { v.recording = false; });
    orvalis::log::get(orvalis::log::kGui)->error("Not recording: {}", *error);
    return;
  }
  state->recorder = std::move(std::get<std::unique_ptr<SessionRecorder>>(opened));
  orvalis::log::get(orvalis::log::kGui)->info("Recording the relay to {}", path);
}

void finish_recording(AppState& state) {
  // Null when no recording was started or its file could not be opened.
  if (!state.recorder) return;
  state.recorder->close();
  // The counts are read after close, so they include the lines it still had to write.
  orvalis::log::get(orvalis::log::kGui)->info("Recording to {} closed: {} lines, at most {} waiting at once",
                                              state.recorder->path(), state.recorder->lines_written(),
                                              state.recorder->peak_queue());
}

FeedRecording::FeedRecording(std::shared_ptr<SessionRecorder> recorder, orvalis::recording::Feed feed,
                             std::string symbol)
    : recorder_(std::move(recorder)), feed_(feed), symbol_(std::move(symbol)) {}

void FeedRecording::opened() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  connected_ = true;
  recorder_->connected(feed_, symbol_);
}

void FeedRecording::text(std::string_view frame) {
  std::lock_guard lock(mutex_);
  if (!ended_) recorder_->frame(feed_, frame);
}

// A close with no open before it writes no marker, so a disconnected marker is written only for a
// feed marked connected.
void FeedRecording::closed() {
  std::lock_guard lock(mutex_);
  if (ended_ || !connected_) return;
  connected_ = false;
  recorder_->disconnected(feed_);
}

// Opened, text, end, closed records connected, the frame and one disconnected: the late closed
// finds ended_ set and adds nothing. A second end is ignored likewise.
void FeedRecording::end() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  if (connected_) recorder_->disconnected(feed_);
  connected_ = false;
}

// The callbacks own their targets, so a feed that outlives the MarketConnection can still call the
// tap. With both arguments null the tap is returned as constructed.
orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<FeedRecording> recording,
                                        std::shared_ptr<FeedHealth> health) {
  orvalis::feeds::FrameTap tap;
  if (recording) {
    tap.opened = [recording] { recording->opened(); };
    tap.text = [recording](std::string_view frame) { recording->text(frame); };
    tap.closed = [recording] { recording->closed(); };
  }
  if (health) tap.heard = [health] { health->heard(); };
  return tap;
}

}  // namespace orvalis_gui
