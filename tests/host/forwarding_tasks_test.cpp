// The four forwarding tasks, fed directly through their channels.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cmath>
#include <future>
#include <thread>

#include "host_test_support.hpp"
#include "market/forwarding_tasks.hpp"

namespace orvalis_gui {
namespace {

using orvalis::async::make_channel;
using orvalis::async::make_watch;
using orvalis::async::Sender;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::Side;
using orvalis::ibkr::ContractInfo;
using orvalis::ibkr::RtVolumeUpdate;
using orvalis::ibkr::TradeUpdate;
using orvalis::ws_client::DepthRecord;
using orvalis::ws_client::NewConnection;
using orvalis::ws_client::TradeRecord;
using orvalis::testing::json;
using namespace std::chrono_literals;

// Polls a condition until it holds or a generous deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = 30s) {
  // The steady clock keeps the deadline independent of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // The deadline is looked at only after the condition has failed, so one that already holds
    // returns at once, even with a deadline of zero.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Builds insert records for the bid side only, so the ask side of the book stays empty in these
// tests and a snapshot's best_ask is null. Positions count from 0, the best price.
DepthUpdate bid(std::int32_t position, double price, std::int64_t size = 100) {
  return DepthUpdate{position, DepthOperation::Insert, Side::Bid, price, size, "NSDQ"};
}

DepthUpdate ask(std::int32_t position, double price, std::int64_t size = 100) {
  return DepthUpdate{position, DepthOperation::Insert, Side::Ask, price, size, "ARCA"};
}

std::vector<double> prices_of(const boost::json::value& levels) {
  std::vector<double> out;
  for (const auto& level : levels.as_array()) out.push_back(level.at("price").to_number<double>());
  return out;
}

using orvalis::async::StopReceiver;
using orvalis::async::TaskHandle;

class ForwardingTasks : public orvalis::testing::HostFixture {
 protected:
  // The task runs directly on the handle's executor, alongside the test thread. A test that has to
  // hold the task still spawns it on a strand of its own instead.
  template <class Awaitable>
  TaskHandle spawn(Awaitable task) {
    return TaskHandle::spawn(handle_->executor(), std::move(task));
  }

  // The depth task of a connection to "ABAT", with the connection's volume figures and the
  // display depth the test sends.
  auto depth_task(orvalis::async::Receiver<DepthRecord> rx, StopReceiver stop,
                  std::shared_ptr<LatestVolume> volume = std::make_shared<LatestVolume>()) {
    return ws_depth_background(handle_, "ABAT", std::move(rx), std::move(stop), depth_.second, std::move(volume),
                               reporter());
  }

  // Writes what the tasks report into the handle's event list, as a "report" event, so its
  // order against the events they emit shows.
  ConnectionReporter reporter() {
    return [handle = handle_](ConnectionReport report) {
      if (const auto* info = std::get_if<CompanyInfoPayload>(&report)) {
        handle->emit("report", "company-info " + to_json(*info));
      } else {
        handle->emit("report", "stream ended");
      }
    };
  }

  std::pair<orvalis::async::WatchSender<std::size_t>, orvalis::async::WatchReceiver<std::size_t>> depth_ =
      make_watch<std::size_t>(handle_->executor(), 15);

  // `n` counts from 1 over everything recorded so far, so a test asks for 1, then 2. A missing
  // event throws because gtest's ASSERT macros need a function returning void; the exception fails
  // the test just the same.
  boost::json::value depth_event(std::size_t n) {
    auto event = handle_->wait_for_event("depth-update", n);
    if (!event) throw std::runtime_error("no depth-update #" + std::to_string(n));
    return json(event->payload);
  }

  // Proves a negative: nothing more arrives within a few ticks.
  void expect_no_more(std::string_view name, std::size_t count) {
    // The count is a total, so this catches both an event that arrives during the wait and one
    // that came too early. Each call costs the full 350 ms.
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(handle_->count(name), count) << name;
  }
};

TEST_F(ForwardingTasks, DepthTaskIsSilentUntilTheBookChanges) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(depth_task(std::move(rx), std::move(stop_rx)));
  expect_no_more("depth-update", 0);

  ASSERT_FALSE(tx.try_send(bid(0, 10.0)));
  const auto first = depth_event(1);
  EXPECT_EQ(first.at("update_count").as_int64(), 1);
  EXPECT_EQ(first.at("best_bid").to_number<double>(), 10.0);
  EXPECT_TRUE(first.at("best_ask").is_null());
  expect_no_more("depth-update", 1);

  stop_tx.send(true);
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
}

// Records take priority over the tick: a burst drained in one go gives one snapshot.
TEST_F(ForwardingTasks, BurstDrainedBeforeATickGivesOneSnapshot) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  // The task runs on a strand the test can hold, so the whole burst is in the channel
  // before the task can see it empty.
  auto strand = boost::asio::make_strand(handle_->executor());
  auto task = TaskHandle::spawn(strand, depth_task(std::move(rx), std::move(stop_rx)));
  ASSERT_FALSE(tx.try_send(bid(0, 10.0)));
  const auto before = depth_event(1).at("update_count").as_int64();

  {
    std::promise<void> held;
    std::promise<void> filled;
    boost::asio::post(strand, [&held, wait = filled.get_future()]() mutable {
      held.set_value();
      wait.wait();
    });
    held.get_future().wait();
    bool all_queued = true;
    for (int i = 0; i < 500; ++i) all_queued = !tx.try_send(bid(i % 50, 10.0 - 0.01 * (i % 50))) && all_queued;
    filled.set_value();
    ASSERT_TRUE(all_queued);
  }
  EXPECT_EQ(depth_event(2).at("update_count").as_int64(), before + 500);
  expect_no_more("depth-update", 2);
  stop_tx.send(true);
}

// The relay of a new connection sends a book of its own, smaller here than the last one:
// no row of the last stays beside it. The statistics carry on, and the empty book between
// the two is shown with the last figures, not fed to them.
TEST_F(ForwardingTasks, ANewRelayConnectionStartsAnEmptyBookWhileTheStatisticsCarryOn) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(depth_task(std::move(rx), std::move(stop_rx)));
  ASSERT_FALSE(tx.try_send(NewConnection{}));
  expect_no_more("depth-update", 0);  // the first connection's book is already empty

  for (DepthUpdate row : {bid(0, 10.49), bid(1, 10.40), ask(0, 10.50), ask(1, 10.60)}) ASSERT_FALSE(tx.try_send(row));
  depth_event(1);
  // Snapshots enough for the pressure's z-score.
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_FALSE(tx.try_send(bid(1, 10.40, 100 + 50 * static_cast<std::int64_t>(i))));
    depth_event(i + 2);
  }
  const auto last = depth_event(7);
  ASSERT_FALSE(last.at("pressure_z").is_null());

  ASSERT_FALSE(tx.try_send(NewConnection{}));
  const auto empty = depth_event(8);
  EXPECT_TRUE(empty.at("bids").as_array().empty());
  EXPECT_TRUE(empty.at("asks").as_array().empty());
  EXPECT_TRUE(empty.at("best_bid").is_null());
  EXPECT_TRUE(empty.at("spread").is_null());
  EXPECT_EQ(empty.at("update_count").as_int64(), 0);
  for (const char* figure : {"pressure", "pressure_z", "cumulative_delta", "upticks", "downticks"}) {
    EXPECT_EQ(empty.at(figure), last.at(figure)) << figure;
  }

  ASSERT_FALSE(tx.try_send(bid(0, 9.95)));
  ASSERT_FALSE(tx.try_send(ask(0, 10.00)));
  const auto fresh = depth_event(9);
  EXPECT_EQ(prices_of(fresh.at("bids")), std::vector<double>{9.95});
  EXPECT_EQ(prices_of(fresh.at("asks")), std::vector<double>{10.00});
  EXPECT_EQ(fresh.at("best_bid").to_number<double>(), 9.95);
  EXPECT_EQ(fresh.at("update_count").as_int64(), 2);
  EXPECT_FALSE(fresh.at("pressure_z").is_null()) << "the statistics started over";
  expect_no_more("depth-update", 9);
  stop_tx.send(true);
}

// A trade is classified only against the book of its own relay connection: while the depth
// task still holds the last connection's book, or already the next one's, it is neutral.
TEST_F(ForwardingTasks, ATradeIsNeverClassifiedAgainstAnotherConnectionsBook) {
  auto [depth_tx, depth_rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [trade_tx, trade_rx] = make_channel<TradeRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto top = std::make_shared<TopOfBook>();
  auto depth = spawn(ws_depth_background(handle_, "ABAT", std::move(depth_rx), stop_rx, depth_.second,
                                         std::make_shared<LatestVolume>(), reporter(), top));
  auto trades = spawn(ws_trades_background(handle_, std::move(trade_rx), stop_rx,
                                           TradeFlow{.symbol = "ABAT", .top = top, .alerts = nullptr, .desktop_alerts = false, .trade_sides = true}));
  std::size_t snapshots = 0;
  const auto book = [&](std::vector<DepthUpdate> rows) {
    ASSERT_FALSE(depth_tx.try_send(NewConnection{}));
    for (auto& row : rows) ASSERT_FALSE(depth_tx.try_send(std::move(row)));
    depth_event(++snapshots);
  };
  std::size_t sides = 0;
  const auto side_of = [&](double price) {
    EXPECT_FALSE(trade_tx.try_send(TradeUpdate{"t", price, 100, "NSDQ"}));
    const auto event = handle_->wait_for_event("trade-side", ++sides);
    return event ? json(event->payload).at("side").as_string() : "none";
  };

  book({bid(0, 10.49), ask(0, 10.50)});
  ASSERT_FALSE(trade_tx.try_send(NewConnection{}));
  EXPECT_EQ(side_of(10.50), "buy");
  EXPECT_EQ(side_of(10.49), "sell");

  // The next connection's trades come first: the book is still the last one's.
  ASSERT_FALSE(trade_tx.try_send(NewConnection{}));
  EXPECT_EQ(side_of(9.95), "neutral");
  book({bid(0, 9.90), ask(0, 10.00)});
  EXPECT_EQ(side_of(10.00), "buy");
  EXPECT_EQ(side_of(9.90), "sell");

  // Now its depth runs ahead: the connection after has a book, its trades are still queued.
  book({bid(0, 9.00), ask(0, 9.10)});
  EXPECT_EQ(side_of(9.10), "neutral");
  ASSERT_FALSE(trade_tx.try_send(NewConnection{}));
  EXPECT_EQ(side_of(9.10), "buy");
  stop_tx.send(true);
  EXPECT_TRUE(eventually([&] { return depth.finished() && trades.finished(); }));
}

TEST_F(ForwardingTasks, SetDepthWhileIdleGivesExactlyOneSnapshotCutToTheNewDepth) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(tx.try_send(bid(i, 100.0 - i)));
  auto task = spawn(depth_task(std::move(rx), std::move(stop_rx)));
  EXPECT_EQ(depth_event(1).at("bids").as_array().size(), 15u);  // the start-up depth
  expect_no_more("depth-update", 1);

  depth_.first.send(12);
  const auto refreshed = depth_event(2);
  EXPECT_EQ(refreshed.at("bids").as_array().size(), 12u);
  EXPECT_EQ(refreshed.at("update_count").as_int64(), 30);
  expect_no_more("depth-update", 2);
  stop_tx.send(true);
}

// The session then tells the page (see the connection tests).
TEST_F(ForwardingTasks, EndOfTheDepthStreamIsReportedOnce) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(depth_task(std::move(rx), std::move(stop_rx)));
  ASSERT_FALSE(tx.try_send(bid(0, 10.0)));
  depth_event(1);

  { auto gone = std::move(tx); }  // the relay subscription ended
  const auto report = handle_->wait_for_event("report");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->payload, "stream ended");
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
  depth_.first.send(20);
  expect_no_more("depth-update", 1);
  EXPECT_EQ(handle_->count("report"), 1u);
}

TEST_F(ForwardingTasks, StopWithRecordsWaitingEndsBeforeApplyingThem) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(tx.try_send(bid(i, 10.0)));
  ASSERT_TRUE(stop_tx.send(true));
  auto task = spawn(depth_task(std::move(rx), std::move(stop_rx)));
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
  EXPECT_TRUE(handle_->events().empty());  // applied records would have shown in the first, immediate tick

  auto [trade_tx, trade_rx] = make_channel<TradeRecord>(handle_->executor(), 10);
  auto [trade_stop_tx, trade_stop_rx] = make_watch<bool>(handle_->executor(), false);
  ASSERT_FALSE(trade_tx.try_send(TradeUpdate{"t", 1.0, 1, "X"}));
  ASSERT_TRUE(trade_stop_tx.send(true));
  auto trades = spawn(ws_trades_background(handle_, std::move(trade_rx), std::move(trade_stop_rx)));
  EXPECT_TRUE(eventually([&] { return trades.finished(); }));
  EXPECT_TRUE(handle_->events().empty());
}

TEST_F(ForwardingTasks, StopSenderGoneEndsTheTasksQuietly) {
  auto [tx, rx] = make_channel<DepthRecord>(handle_->executor(), 1000);
  auto stop = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(depth_task(std::move(rx), std::move(stop.second)));
  { auto gone = std::move(stop.first); }
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
  EXPECT_TRUE(handle_->events().empty());
}

TEST_F(ForwardingTasks, TradesAreEmittedInOrderUntilTheChannelCloses) {
  auto [tx, rx] = make_channel<TradeRecord>(handle_->executor(), 1000);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(ws_trades_background(handle_, std::move(rx), std::move(stop_rx)));
  ASSERT_FALSE(tx.try_send(TradeUpdate{"09:30:00.001", 10.5, 100, "ARCA"}));
  ASSERT_FALSE(tx.try_send(TradeUpdate{"20240102 09:30:01", 10.25, 5, ""}));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
  const auto trades = handle_->events_named("trade-update");
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].payload, R"({"time":"09:30:00.001","price":10.5,"size":100,"exchange":"ARCA"})");
  EXPECT_EQ(trades[1].payload, R"({"time":"20240102 09:30:01","price":10.25,"size":5,"exchange":""})");
}

TEST_F(ForwardingTasks, VolumeKeepsOnlyPositiveValuesEachOnItsOwn) {
  auto [tx, rx] = make_channel<RtVolumeUpdate>(handle_->executor(), 200);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto volume = std::make_shared<LatestVolume>();
  auto task = spawn(ws_rtvolume_background(volume, std::move(rx), std::move(stop_rx)));
  // `total` and `vwap` are the stored figures expected after the record, carried over from the
  // rows before it.
  struct Step {
    RtVolumeUpdate record;
    double total;
    double vwap;
  };
  // Zero, negative and NaN values leave the stored figure alone. In {5000.0, 0.0} the total
  // becomes 5000 while the vwap keeps 101.25 from the first row.
  const std::vector<Step> steps = {
      {{0.0, 101.25}, 0.0, 101.25},
      {{-5.0, -1.0}, 0.0, 101.25},
      {{std::nan(""), std::nan("")}, 0.0, 101.25},
      {{5000.0, 0.0}, 5000.0, 101.25},
      {{6000.0, 101.5}, 6000.0, 101.5},
  };
  for (const auto& step : steps) {
    ASSERT_FALSE(tx.try_send(step.record));
    // A row that expects no change can pass before its record is read. A vwap stored by mistake
    // would still show in the following row, which expects 101.25 again.
    ASSERT_TRUE(eventually([&] {
      return volume->total_volume.load() == step.total && volume->vwap.load() == step.vwap;
    })) << step.record.total_volume << " " << step.record.vwap;
  }
  // The volume task only writes the shared figures and emits nothing itself.
  EXPECT_TRUE(handle_->events().empty());
  stop_tx.send(true);
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
}

TEST_F(ForwardingTasks, CompanyInfoIsStoredThenEmittedAndReplacedByTheNext) {
  auto [tx, rx] = make_channel<ContractInfo>(handle_->executor(), 4);
  auto [stop_tx, stop_rx] = make_watch<bool>(handle_->executor(), false);
  auto task = spawn(ws_info_background(handle_, std::move(rx), std::move(stop_rx), reporter()));
  ASSERT_FALSE(tx.try_send(ContractInfo{{"First Corp", "Tech", "Software"}}));
  ASSERT_FALSE(tx.try_send(ContractInfo{{"Second Inc", "Energy", ""}}));
  ASSERT_TRUE(handle_->wait_for_event("company-info", 2));
  const auto events = handle_->events();
  ASSERT_EQ(events.size(), 4u);
  // Each one handed to the session for get_state before the page hears of it.
  const std::string first = R"({"long_name":"First Corp","industry":"Tech","category":"Software"})";
  const std::string second = R"({"long_name":"Second Inc","industry":"Energy","category":""})";
  EXPECT_EQ(events[0].payload, "company-info " + first);
  EXPECT_EQ(events[1].payload, first);
  EXPECT_EQ(events[2].payload, "company-info " + second);
  EXPECT_EQ(events[3].payload, second);

  // An absent element ends the task.
  ASSERT_FALSE(tx.try_send(ContractInfo{}));
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
}

}  // namespace
}  // namespace orvalis_gui
