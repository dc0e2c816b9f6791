// The host's side of --record: starts the session recording, ends it with the window, and
// taps each feed of a market connection, so the recording holds what the relay sent while
// connected and the stale-data warning hears every relay frame.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "feed_health.hpp"
#include "feeds/feed_support.hpp"
#include "recording/session_recorder.hpp"

namespace orvalis_gui {

struct AppState;
using AppStatePtr = std::shared_ptr<AppState>;

// Opens the recording of `path` for `state` (before any connection). When the file cannot
// be opened, or the recording stops later (a write fails, the queue fills up), one ERROR
// line names the file and the reason, HostValues::recording turns false, the page hears
// "recording-status" and the viewer goes on without recording.
void start_recording(const AppHandlePtr& app, const AppStatePtr& state, const std::string& path);

// Writes what is still queued and ends the recording: the program calls it before it ends.
void finish_recording(AppState& state);

// One feed's share of the recording for one market connection: its frames and markers,
// only while the connection is ours. end() closes the share when the connection is stopped
// (the relay subscription may still run a little before it notices): a feed then connected
// gets its "disconnected", and nothing of it is recorded afterwards.
class FeedRecording {
 public:
  FeedRecording(std::shared_ptr<orvalis::recording::SessionRecorder> recorder, orvalis::recording::Feed feed,
                std::string symbol);

  void opened();
  void text(std::string_view frame);
  void closed();
  void end();

 private:
  const std::shared_ptr<orvalis::recording::SessionRecorder> recorder_;
  const orvalis::recording::Feed feed_;
  const std::string symbol_;
  std::mutex mutex_;  // keeps a frame from slipping in after the closing marker
  bool connected_ = false;
  bool ended_ = false;
};

// The tap of a feed: records through `recording` and tells `health` of every frame; either
// may be null.
orvalis::feeds::FrameTap make_frame_tap(std::shared_ptr<FeedRecording> recording,
                                        std::shared_ptr<FeedHealth> health);

}  // namespace orvalis_gui
