// The trade, volume and company-info forwarding tasks. Each takes the stop signal before a
// record, so a stop that arrives with records waiting ends the task first.
#include <chrono>
#include <variant>

#include "domain/trade_aggressor.hpp"
#include "domain/volume_profile.hpp"
#include "forwarding_tasks.hpp"
#include "profile_payload.hpp"
#include "record_loop.hpp"

namespace orvalis_gui {
namespace {

using Clock = std::chrono::steady_clock;

// The volume profile goes to the page at most this often.
constexpr std::chrono::milliseconds kProfilePeriod{100};

}  // namespace

boost::asio::awaitable<void> ws_trades_background(AppHandlePtr app,
                                                  orvalis::async::Receiver<orvalis::ws_client::TradeRecord> rx,
                                                  orvalis::async::StopReceiver stop, TradeFlow flow) {
  orvalis::flow::VolumeProfile profile;
  auto next_profile = Clock::now();
  std::uint64_t connection = 0;  // the relay connection of the trades taken, 1 for the first

  const auto take = [&](orvalis::ws_client::TradeRecord record) {
    auto* taken = std::get_if<orvalis::ibkr::TradeUpdate>(&record);
    if (!taken) {
      ++connection;
      return true;
    }
    orvalis::ibkr::TradeUpdate& trade = *taken;
    const TopOfBook::Prices book = flow.top ? flow.top->read(connection) : TopOfBook::Prices{};
    const auto side = orvalis::flow::classify_trade(trade.price, book.bid, book.ask);
    profile.add(trade.price, trade.size, side);
    // The page hears of the trade before any alert it fires.
    emit_event(*app, TradeUpdatePayload{trade.time, trade.price, trade.size, trade.exchange});
    if (flow.trade_sides) emit_event(*app, TradeSidePayload{std::string(side_name(side))});
    if (flow.alerts) flow.alerts->on_trade(flow.symbol, trade, flow.desktop_alerts);
    return true;
  };
  // The profile of the trades so far, when it changed, on a 100 ms grid.
  const auto publish_profile = [&]() -> IdleWork {
    if (!profile.changed()) return std::nullopt;
    const auto now = Clock::now();
    if (now < next_profile) return next_profile;
    next_profile = now + kProfilePeriod;
    profile.take_changed();
    emit_event(*app, make_volume_profile_payload(profile));
    return std::nullopt;
  };
  co_await take_records(rx, stop, take, publish_profile);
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
    auto& [long_name, industry, category] = *info;
    CompanyInfoPayload payload{std::move(long_name), std::move(industry), std::move(category)};
    // Stored before the page hears of it: a get_state after the event sees it.
    report(payload);
    emit_event(*app, payload);
    return true;
  });
}

}  // namespace orvalis_gui
