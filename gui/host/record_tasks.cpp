// The trade, volume and company-info forwarding tasks. Each takes the stop signal before a
// record, so a stop that arrives with records waiting ends the task first.
#include <utility>
#include <variant>

#include "forwarding_tasks.hpp"
#include "record_loop.hpp"
#include "trade_path.hpp"

namespace orvalis_gui {

boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ws_client::TradeRecord> rx,
                                                  orvalis::async::StopReceiver stop, TradeFlow flow,
                                                  std::shared_ptr<LadderPrints> ladder) {
  TradePath path(std::move(app), flow.symbol, flow.trade_sides);
  if (flow.alerts) path.watch_alerts(flow.alerts, flow.desktop_alerts);
  if (flow.tape) path.keep_trades(flow.tape);
  path.sound_large_prints(flow.print_sound);
  std::uint64_t connection = 0;  // the relay connection of the trades taken, 1 for the first
  std::uint64_t trades = 0;      // taken so far: each one's number names it to the ladder

  const auto take = [&](orvalis::ws_client::TradeRecord record) {
    const auto* trade = std::get_if<orvalis::ibkr::TradeUpdate>(&record);
    if (!trade) {
      ++connection;
      return true;
    }
    const BestPrices book = flow.top ? flow.top->read(connection) : BestPrices{};
    const auto side = orvalis::flow::classify_trade(trade->price, book.bid, book.ask);
    path.take(*trade, side);
    if (ladder) {
      ladder->push({connection, {trade->price, trade->size, side, ++trades}, trade->time, trade->exchange});
    }
    return true;
  };
  co_await take_records(rx, stop, take, [&path]() -> IdleWork { return path.publish_profile(); });
}

boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<LatestVolume> volume,
                                                    orvalis::async::Receiver<orvalis::ibkr::RtVolumeUpdate> rx,
                                                    orvalis::async::StopReceiver stop) {
  co_await take_records(rx, stop, [&volume](orvalis::ibkr::RtVolumeUpdate update) {
    // Only positive values are kept (a NaN fails the test too), each on its own.
    if (update.total_volume > 0) volume->total_volume.store(update.total_volume);
    if (update.vwap > 0) volume->vwap.store(update.vwap);
    return true;
  });
}

boost::asio::awaitable<void> ws_info_background(AppHandlePtr app,
                                                orvalis::async::Receiver<orvalis::ibkr::ContractInfo> rx,
                                                orvalis::async::StopReceiver stop, ConnectionReporter report) {
  co_await take_records(rx, stop, [&](orvalis::ibkr::ContractInfo info) {
    // The relay only sends the present form; an absent element ends the task.
    if (!info) return false;
    CompanyInfoPayload payload = company_info_payload(std::move(*info));
    // Stored before the page hears of it: a get_state after the event sees it.
    report(payload);
    emit_event(*app, payload);
    return true;
  });
}

}  // namespace orvalis_gui
