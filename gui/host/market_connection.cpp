#include "market_connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "async/channel.hpp"
#include "feed_health.hpp"
#include "feeds/relay_feed.hpp"
#include "forwarding_tasks.hpp"
#include "luld_feed_task.hpp"
#include "relay_link.hpp"
#include "session_recording.hpp"
#include "transport/ws_connection.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::async::make_channel;
using orvalis::async::TaskHandle;

constexpr std::size_t kDepthChannelCapacity = 1000;
constexpr std::size_t kTradeChannelCapacity = 1000;
constexpr std::size_t kVolumeChannelCapacity = 200;
constexpr std::size_t kInfoChannelCapacity = 4;

// A stopped feed closes its connection (the server's answer to the Close frame may take up
// to its limit) and ends; it is cancelled only past this grace.
constexpr auto kFeedStopGrace = orvalis::net::WsConnection::kCloseReplyLimit + std::chrono::seconds(1);

// How long an aborted task may take to end. An abort closes a feed's socket, so a task ends
// at once; the limit only keeps a task that does not from holding the window's later jobs.
constexpr auto kAbortLimit = std::chrono::seconds(2);

asio::awaitable<void> abort_and_join(TaskHandle& task, const char* which) {
  task.abort();
  // (Each co_await outside a condition: awaited in one, GCC 12 at -O3 resumed at an invalid
  // point.)
  const bool ended = co_await task.join_within(kAbortLimit);
  if (!ended) {
    orvalis::log::get(orvalis::log::kGui)->warn("The {} task did not end within {} s of its abort; left to end by itself",
                                                which, kAbortLimit.count());
  }
}

// Waits for a feed told to stop; past the grace it is cancelled.
asio::awaitable<void> join_within_grace(TaskHandle& task, const char* which) {
  const bool ended = co_await task.join_within(kFeedStopGrace);
  if (!ended) co_await abort_and_join(task, which);
}

}  // namespace

MarketConnection MarketConnection::open(ConnectionContext context, const std::string& symbol,
                                        const std::string& relay_url, std::size_t depth) {
  const auto ex = context.app->executor();
  auto depth_records = make_channel<orvalis::ws_client::DepthRecord>(ex, kDepthChannelCapacity);
  auto trades = make_channel<orvalis::ws_client::TradeRecord>(ex, kTradeChannelCapacity);
  auto volume = make_channel<orvalis::ibkr::RtVolumeUpdate>(ex, kVolumeChannelCapacity);
  auto info = make_channel<orvalis::ibkr::ContractInfo>(ex, kInfoChannelCapacity);
  auto [stop_tx, stop_rx] = orvalis::async::make_stop_signal(ex);
  auto [depth_tx, depth_rx] = orvalis::async::make_watch<std::size_t>(ex, depth);

  std::shared_ptr<FeedHealth> health;
  std::optional<TaskHandle> watchdog;
  if (context.stale_after > 0) {
    health = std::make_shared<FeedHealth>(context.app, std::chrono::seconds(context.stale_after));
    watchdog.emplace(TaskHandle::spawn(ex, health->watch(stop_rx)));
  }

  auto tap = make_frame_tap(context.recorder, orvalis::recording::Feed::L2, symbol, health);
  watch_relay_link(tap, context.app, symbol);
  auto subscription = TaskHandle::spawn(
      ex, orvalis::ws_client::subscribe(
              relay_url, symbol, std::move(depth_records.first), std::move(trades.first), std::move(volume.first),
              std::move(info.first), stop_rx, context.timing, std::move(tap)));

  auto latest_volume = std::make_shared<LatestVolume>();
  auto top = std::make_shared<TopOfBook>();
  LadderLinks ladder{context.price_ladder, context.price_ladder ? std::make_shared<LadderPrints>() : nullptr};
  TradeFlow flow{.symbol = symbol,
                 .top = top,
                 .alerts = context.alerts,
                 .tape = context.tape,
                 .print_sound = context.print_sound,
                 .trade_sides = context.trade_sides};
  Relay relay{
      .stop_tx = std::move(stop_tx),
      .depth_tx = std::move(depth_tx),
      .subscription = std::move(subscription),
      .depth = TaskHandle::spawn(ex, ws_depth_background(context.app, symbol, std::move(depth_records.second),
                                                         stop_rx, std::move(depth_rx), latest_volume,
                                                         context.report, top, context.tape, ladder)),
      .trades = TaskHandle::spawn(ex, ws_trades_background(context.app, std::move(trades.second), stop_rx,
                                                           std::move(flow), ladder.prints)),
      .rtvolume = TaskHandle::spawn(ex, ws_rtvolume_background(latest_volume, std::move(volume.second), stop_rx)),
      .info = TaskHandle::spawn(ex, ws_info_background(context.app, std::move(info.second), stop_rx, context.report)),
      .health = std::move(health),
      .watchdog = std::move(watchdog),
  };
  return MarketConnection(std::move(context), symbol, std::move(relay));
}

void MarketConnection::show_depth(std::size_t depth) { (void)relay_.depth_tx.send(depth); }

asio::awaitable<void> MarketConnection::start_luld_task(std::string luld_url) {
  co_await stop_luld_task();
  const auto ex = context_.app->executor();
  auto [stop_tx, stop_rx] = orvalis::async::make_stop_signal(ex);
  BandHook on_band;
  if (context_.alerts) {
    on_band = [alerts = context_.alerts, symbol = symbol_](double limit_up, double limit_down) {
      alerts->on_band(symbol, limit_up, limit_down);
    };
  }
  auto task = TaskHandle::spawn(
      ex, luld_background(context_.app, symbol_, std::move(luld_url), std::move(stop_rx), context_.timing,
                          make_frame_tap(context_.recorder, orvalis::recording::Feed::Luld, symbol_, nullptr),
                          std::move(on_band)));
  luld_.emplace(LuldRun{std::move(stop_tx), std::move(task)});
}

asio::awaitable<void> MarketConnection::stop_luld_task() {
  if (!luld_) co_return;
  LuldRun run = std::move(*luld_);
  luld_.reset();
  (void)run.stop_tx.send(true);
  co_await join_within_grace(run.task, "LULD feed");
  // The band is gone with the feed: a luld_near alert waits for the next one.
  if (context_.alerts) context_.alerts->forget_market(symbol_);
}

asio::awaitable<void> MarketConnection::stop_relay() {
  (void)relay_.stop_tx.send(true);
  co_await abort_and_join(relay_.depth, "depth");
  co_await abort_and_join(relay_.trades, "trade");
  co_await abort_and_join(relay_.rtvolume, "volume");
  co_await abort_and_join(relay_.info, "company data");
  co_await join_within_grace(relay_.subscription, "relay subscription");
  // Last: once the subscription has ended, nothing can start the warning again, and the
  // watchdog ends it on its way out.
  if (relay_.watchdog) {
    const bool ended = co_await relay_.watchdog->join_within(kAbortLimit);
    if (!ended) co_await abort_and_join(*relay_.watchdog, "stale-data watchdog");
  }
}

asio::awaitable<void> MarketConnection::stop() {
  if (!luld_) {
    co_await stop_relay();
    co_return;
  }
  // Both feeds start closing their connections at once, and are waited for side by side:
  // the longest wait is one grace, not two.
  (void)luld_->stop_tx.send(true);
  co_await (stop_relay() && stop_luld_task());
}

}  // namespace orvalis_gui
