/*
 * Hands the feed callbacks that capture the recorder and the health object by shared pointer, so
 * both live as long as the tap or a copy of it. A null argument leaves its callbacks unset.
 */
#include "market/frame_tap.hpp"

namespace orvalis_gui {

using orvalis::recording::SessionRecorder;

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
