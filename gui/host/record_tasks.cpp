// The trade, volume and company-info forwarding tasks. Each pass takes the stop signal
// before a record, so a stop that arrives with records waiting ends the task first.
#include "forwarding_tasks.hpp"
#include "task_wait.hpp"

namespace orvalis_gui {
namespace {

// Runs `handle` for each record until the stop signal reads true, its sending end goes
// away, the channel is closed and drained, or `handle` returns false.
template <class T, class Handle>
boost::asio::awaitable<void> forward_records(orvalis::async::Receiver<T>& rx, StopReceiver& stop,
                                             Handle handle) {
  StopReceiver stop_wake = stop;
  for (;;) {
    switch (take_stop_change(stop)) {
      case StopCheck::StopRequested:
      case StopCheck::SenderGone:
        co_return;
      case StopCheck::Continue:
        continue;
      case StopCheck::None:
        break;
    }
    std::optional<T> record;
    switch (rx.try_recv(record)) {
      case orvalis::async::Receiver<T>::Poll::Value:
        if (!co_await handle(std::move(*record))) co_return;
        continue;
      case orvalis::async::Receiver<T>::Poll::Closed:
        co_return;
      case orvalis::async::Receiver<T>::Poll::Empty:
        break;
    }
    co_await wait_for_input(stop_wake, rx);
  }
}

boost::asio::awaitable<bool> emit_trade(AppHandle& app, orvalis::ibkr::TradeUpdate trade) {
  TradeUpdatePayload payload{std::move(trade.time), trade.price, trade.size, std::move(trade.exchange)};
  app.emit(kTradeUpdateEvent, to_json(payload));
  co_return true;
}

boost::asio::awaitable<bool> store_volume(LatestVolume& volume, orvalis::ibkr::RtVolumeUpdate update) {
  // Only positive values are kept (a NaN fails the test too), each on its own.
  if (update.total_volume > 0) volume.total_volume.store(update.total_volume);
  if (update.vwap > 0) volume.vwap.store(update.vwap);
  co_return true;
}

// The relay only sends the present form; an absent element ends the task.
boost::asio::awaitable<bool> store_company_info(AppHandle& app, AppState& state,
                                                orvalis::ibkr::ContractInfo info) {
  if (!info) co_return false;
  auto& [long_name, industry, category] = *info;
  CompanyInfoPayload payload{std::move(long_name), std::move(industry), std::move(category)};
  state.values.with([&payload](HostValues& v) { v.company_info = payload; });
  app.emit(kCompanyInfoEvent, to_json(payload));
  co_return true;
}

}  // namespace

boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ibkr::TradeUpdate> rx,
                                                  StopReceiver stop) {
  co_await forward_records(rx, stop, [&app](orvalis::ibkr::TradeUpdate trade) {
    return emit_trade(*app, std::move(trade));
  });
}

boost::asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<LatestVolume> volume,
                                                    orvalis::async::Receiver<orvalis::ibkr::RtVolumeUpdate> rx,
                                                    StopReceiver stop) {
  co_await forward_records(rx, stop, [&volume](orvalis::ibkr::RtVolumeUpdate update) {
    return store_volume(*volume, update);
  });
}

boost::asio::awaitable<void> ws_info_background(AppHandlePtr app, AppStatePtr state,
                                                orvalis::async::Receiver<orvalis::ibkr::ContractInfo> rx,
                                                StopReceiver stop) {
  co_await forward_records(rx, stop, [&app, &state](orvalis::ibkr::ContractInfo info) {
    return store_company_info(*app, *state, std::move(info));
  });
}

}  // namespace orvalis_gui
