#include "replay_player.hpp"

#include "event_log.hpp"

namespace relay_sim {

namespace {

using orvalis::recording::Feed;
using orvalis::recording::RecordedFrame;

// What one subscription is served: the frames of its symbol when the file names each
// frame's symbol (a recording of several windows); every frame of the feed in a file from
// before that, as such files were always served.
std::vector<const RecordedFrame*> frames_for(const orvalis::recording::Recording& recording, Feed feed,
                                             std::string_view symbol) {
  if (recording.tagged) return recording.frames_of(feed, symbol);
  std::vector<const RecordedFrame*> all;
  for (const auto& frame : feed == Feed::L2 ? recording.l2 : recording.luld) all.push_back(&frame);
  return all;
}

}  // namespace

net::awaitable<FeedEnd> play_replay(Session& session, const orvalis::recording::Recording& recording,
                                    const Subscription& sub) {
  const auto frames = frames_for(recording, session.endpoint() == Endpoint::L2 ? Feed::L2 : Feed::Luld, sub.symbol);
  if (frames.empty() && recording.tagged) {
    log_event("connection {} replay has no frames for {}", session.id(), printable(sub.symbol));
  }
  const double speed = session.config().options.speed;
  // The first frame goes at once; each later one keeps its distance from it.
  const auto start = Session::Clock::now();
  const std::int64_t first_ms = frames.empty() ? 0 : frames.front()->at_ms;
  for (const auto* frame : frames) {
    if (speed > 0) {
      const std::chrono::duration<double, std::milli> offset(static_cast<double>(frame->at_ms - first_ms) / speed);
      const auto due = start + std::chrono::duration_cast<Session::Clock::duration>(offset);
      if (!co_await session.sleep_until(due, sub)) co_return FeedEnd::StayOpen;
    } else if (!session.current(sub)) {
      co_return FeedEnd::StayOpen;
    }
    if (!co_await session.send_text(frame->text)) co_return FeedEnd::ConnectionOver;
  }
  log_event("connection {} replay done", session.id());
  co_return FeedEnd::StayOpen;
}

}  // namespace relay_sim
