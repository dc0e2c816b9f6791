/*
 * Opens, runs and stops one market connection. open creates four channels, gives their sending
 * ends to the relay subscription and their receiving ends to four forwarding tasks, and ties those
 * tasks to one stop signal. The LULD feed has a stop signal and a recording share of its own, so
 * it can be started and stopped while the relay side keeps running. stop ends the relay side first
 * and the LULD feed last, joining each task it holds.
 */
#include "market_connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app_state.hpp"
#include "async/channel.hpp"
#include "feed_health.hpp"
#include "feeds/relay_feed.hpp"
#include "forwarding_tasks.hpp"
#include "luld_feed_task.hpp"
#include "session_recording.hpp"
#include "transport/ws_connection.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::async::make_channel;
using orvalis::async::make_watch;

constexpr std::size_t kDepthChannelCapacity = 1000;
constexpr std::size_t kTradeChannelCapacity = 1000;
constexpr std::size_t kVolumeChannelCapacity = 200;
constexpr std::size_t kInfoChannelCapacity = 4;

// A stopped LULD feed closes its connection (the server's answer to the Close frame may take
// up to its limit) and reports itself disconnected; it is cancelled only past this grace.
constexpr auto kLuldStopGrace = orvalis::net::WsConnection::kCloseReplyLimit + std::chrono::seconds(1);

asio::awaitable<void> abort_and_join(TaskHandle& task) {
  task.abort();
  co_await task.join();
}

}  // namespace

MarketConnection MarketConnection::open(const AppHandlePtr& app, const AppStatePtr& state,
                                        const std::string& symbol, const std::string& relay_url) {
  const auto ex = app->executor();
  auto depth = make_channel<orvalis::book::DepthUpdate>(ex, kDepthChannelCapacity);
  auto trades = make_channel<orvalis::ibkr::TradeUpdate>(ex, kTradeChannelCapacity);
  auto volume = make_channel<orvalis::ibkr::RtVolumeUpdate>(ex, kVolumeChannelCapacity);
  auto info = make_channel<orvalis::ibkr::ContractInfo>(ex, kInfoChannelCapacity);

  RelayWatch watch;
  // A limit of 0 leaves health null and watchdog empty; the tap and stop both test for that.
  if (state->preferences.stale_after > 0) {
    watch.health = std::make_shared<FeedHealth>(app, std::chrono::seconds(state->preferences.stale_after));
    watch.watchdog.emplace(TaskHandle::spawn(ex, watch.health->watch(state)));
  }
  // The recorder is picked up once, here: a recording started after this call is not seen by this
  // connection.
  if (state->recorder) {
    watch.recording = std::make_shared<FeedRecording>(state->recorder, orvalis::recording::Feed::L2, symbol);
  }

  // Never aborted: the subscription ends by itself once it finds its consumers gone.
  (void)TaskHandle::spawn(ex, orvalis::ws_client::subscribe(relay_url, symbol, std::move(depth.first),
                                                             std::move(trades.first), std::move(volume.first),
                                                             std::move(info.first), state->feed_timing,
                                                             make_frame_tap(watch.recording, watch.health)));

  auto [stop_tx, stop_rx] = make_watch<bool>(ex, false);
  // Given to both the depth and the rtvolume task: the latter only stores totals in it and emits
  // nothing, so volume records reach no event of their own.
  auto latest_volume = std::make_shared<LatestVolume>();
  Tasks tasks{
      .stop_tx = std::move(stop_tx),
      .depth = TaskHandle::spawn(
          ex, ws_depth_background(app, state, symbol, std::move(depth.second), stop_rx, latest_volume)),
      .trades = TaskHandle::spawn(ex, ws_trades_background(app, std::move(trades.second), stop_rx)),
      .rtvolume = TaskHandle::spawn(ex, ws_rtvolume_background(latest_volume, std::move(volume.second), stop_rx)),
      .info = TaskHandle::spawn(ex, ws_info_background(app, state, std::move(info.second), stop_rx)),
  };
  return MarketConnection(symbol, std::move(tasks), std::move(watch), state->recorder);
}

asio::awaitable<void> MarketConnection::start_luld_task(const AppHandlePtr& app, std::string luld_url,
                                                        orvalis::feeds::FeedTiming timing) {
  // The old feed has been joined and its recording share closed before the new one is spawned, so
  // its disconnected marker comes before the new feed's connected marker.
  co_await stop_luld_task();
  const auto ex = app->executor();
  auto [stop_tx, stop_rx] = make_watch<bool>(ex, false);
  std::shared_ptr<FeedRecording> recording;
  // Each run needs a new share, because a FeedRecording ignores every call once end has been
  // called.
  if (recorder_) recording = std::make_shared<FeedRecording>(recorder_, orvalis::recording::Feed::Luld, symbol_);
  // The tap gets no health, so LULD frames do not count as signs of life from the relay.
  auto task = TaskHandle::spawn(
      ex, luld_background(app, symbol_, std::move(luld_url), std::move(stop_rx), timing, make_frame_tap(recording, nullptr)));
  luld_.emplace(LuldRun{std::move(stop_tx), std::move(task), std::move(recording)});
}

asio::awaitable<void> MarketConnection::stop_luld_task() {
  if (!luld_) co_return;
  // The run is moved out and luld_ emptied before the first wait: luld_running turns false at
  // once, and a second call made meanwhile returns immediately, without waiting for the end,
  // instead of stopping the same run twice.
  LuldRun run = std::move(*luld_);
  luld_.reset();
  (void)run.stop_tx.send(true);
  asio::steady_timer grace(co_await asio::this_coro::executor, kLuldStopGrace);
  // The first to finish cancels the other. Index 0 means the feed ended by itself, index 1 that
  // the grace ran out and the task has to be cancelled.
  const auto first = co_await (run.task.join() || grace.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_await abort_and_join(run.task);
  // Comes after the join, so a feed that reported its own closing has already written the marker
  // and end adds no second one.
  if (run.recording) run.recording->end();
}

asio::awaitable<void> MarketConnection::stop() {
  (void)tasks_.stop_tx.send(true);
  co_await abort_and_join(tasks_.depth);
  co_await abort_and_join(tasks_.trades);
  co_await abort_and_join(tasks_.rtvolume);
  co_await abort_and_join(tasks_.info);
  if (watch_.watchdog) co_await abort_and_join(*watch_.watchdog);
  // The watchdog is joined before this, so it cannot raise the warning again after the clear.
  if (watch_.health) watch_.health->clear();
  if (watch_.recording) watch_.recording->end();
  // Coming last, the LULD grace period delays no part of the relay side's shutdown.
  co_await stop_luld_task();
}

}  // namespace orvalis_gui
