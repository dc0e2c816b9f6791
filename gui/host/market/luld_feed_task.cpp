#include "market/luld_feed_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "async/channel.hpp"
#include "contract/events.hpp"
#include "feeds/luld_feed.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::luld::FeedEvent;

// Room for a burst of bands while the page's events are being sent; the feed waits when
// it is full rather than drop one.
constexpr std::size_t kLuldEventCapacity = 64;

// Emits every event of the feed, in order, until the feed has ended and its events are
// drained.
asio::awaitable<void> forward_events(AppHandle& app, orvalis::async::Receiver<FeedEvent>& events,
                                     const BandHook& on_band) {
  while (auto event = co_await events.recv()) {
    if (const auto* status = std::get_if<orvalis::luld::FeedStatus>(&*event)) {
      emit_event(app, LuldConnectionStatusPayload{status->connected});
    } else {
      auto& band = std::get<orvalis::luld::LuldBand>(*event);
      emit_event(app, luld_update_payload(band));
      if (on_band) on_band(band.limit_up, band.limit_down);
    }
  }
}

}  // namespace

asio::awaitable<void> luld_background(AppHandlePtr app, std::string symbol, std::string url,
                                      orvalis::async::StopReceiver stop,
                                      orvalis::feeds::FeedTiming timing, orvalis::feeds::FrameTap tap,
                                      BandHook on_band) {
  auto [events_tx, events_rx] =
      orvalis::async::make_channel<FeedEvent>(co_await asio::this_coro::executor, kLuldEventCapacity);
  co_await (orvalis::luld::run_feed(std::move(url), std::move(symbol), std::move(events_tx), std::move(stop),
                                    timing, std::move(tap)) &&
            forward_events(*app, events_rx, on_band));
}

}  // namespace orvalis_gui
