// The price ladder of a connection's depth and trade tasks, fed through their channels.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <thread>

#include "forwarding_tasks.hpp"
#include "host_test_support.hpp"
#include "price_ladder_commands.hpp"

namespace orvalis_gui {
namespace {

using orvalis::async::make_channel;
using orvalis::async::make_watch;
using orvalis::async::TaskHandle;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::Side;
using orvalis::ibkr::TradeUpdate;
using orvalis::testing::json;
using orvalis::ws_client::DepthRecord;
using orvalis::ws_client::NewConnection;
using orvalis::ws_client::TradeRecord;
using namespace std::chrono_literals;

DepthUpdate row(Side side, std::int32_t position, double price, std::int64_t size, std::string exchange) {
  return DepthUpdate{position, DepthOperation::Insert, side, price, size, std::move(exchange)};
}

// Per price of one "price-ladder": its row.
using Rows = std::map<double, boost::json::object>;
// Keys are exact doubles, so a lookup such as 10.01 works only if the JSON text parses to the same
// value as the literal. to_number is used because a whole price may be written without a fraction
// and parse as an integer. If a price came twice, the later row would win.
Rows rows_of(const boost::json::value& payload) {
  Rows rows;
  for (const auto& r : payload.at("rows").as_array()) rows[r.at("price").to_number<double>()] = r.as_object();
  return rows;
}

// Runs the real depth and trade tasks on the host's executor and lets a test feed them through the
// senders it keeps. Both tasks hold top_ and prints_: the touch passes from the depth task to the
// trade task through top_. Only the depth task gets view_, and the tests read its ladders back
// from the events recorded by handle_.
class PriceLadderFeed : public orvalis::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The depth receiver is moved into the task, while the stop receiver is copied because the
    // trade task needs it too.
    depth_task_.emplace(TaskHandle::spawn(handle_->executor(),
                                    ws_depth_background(handle_, "ABAT", std::move(depth_.second), stop_.second,
                                                        display_depth_.second, std::make_shared<LatestVolume>(),
                                                        [](ConnectionReport) {}, top_, nullptr, {view_, prints_})));
    TradeFlow flow;
    flow.symbol = "ABAT";
    // Must be the same object that the depth task was given, or the trade task would never see the
    // touch.
    flow.top = top_;
    trade_task_.emplace(TaskHandle::spawn(
        handle_->executor(), ws_trades_background(handle_, std::move(trades_.second), stop_.second, flow, prints_)));
    connect();
  }
  void TearDown() override {
    // The stop value goes out before either join; without it the tasks would have no signal to end
    // and the joins would wait out their 30 seconds.
    stop_.first.send(true);
    // Both tasks end before the runtime stops: nothing of theirs outlives the fixture's channels.
    if (depth_task_) (void)run(depth_task_->join_within(std::chrono::seconds(30)));
    // The handle is empty if SetUp failed before spawning, hence the check.
    if (trade_task_) (void)run(trade_task_->join_within(std::chrono::seconds(30)));
    HostFixture::TearDown();
  }

  // Marks the start of a connection in both channels, ahead of its records. try_send returns
  // something that tests true on failure, so a full or closed channel fails the test here.
  void connect() {
    ASSERT_FALSE(depth_.first.try_send(NewConnection{}));
    ASSERT_FALSE(trades_.first.try_send(NewConnection{}));
  }
  void send(DepthUpdate update) { ASSERT_FALSE(depth_.first.try_send(std::move(update))); }
  void trade(double price, std::int64_t size, std::string time) {
    ASSERT_FALSE(trades_.first.try_send(TradeUpdate{std::move(time), price, size, "EDGX"}));
  }

  // The first "price-ladder" from the `after`-th on that satisfies `wanted`.
  boost::json::value ladder_where(const std::function<bool(const boost::json::value&)>& wanted,
                                  std::size_t after = 0) {
    std::optional<boost::json::value> found;
    // The predicate scans the event list from its start on each call, so the count restarts at
    // zero and a ladder sent before this call can also match. Conditions must therefore exclude
    // older ladders.
    handle_->wait_until(
        [&](const auto& events) {
          std::size_t seen = 0;
          for (const auto& e : events) {
            // The order of the two tests matters: the counter moves only for ladders, so `after`
            // skips ladders and not other events.
            if (e.name != "price-ladder" || ++seen <= after) continue;
            auto payload = json(e.payload);
            if (wanted(payload)) {
              found = std::move(payload);
              return true;
            }
          }
          return false;
        },
        30s);
    // An ASSERT cannot be used in a function that returns a value; the exception ends the test
    // instead.
    if (!found) throw std::runtime_error("no such price-ladder");
    return *found;
  }
  // The touch as the trade task sees it, once the depth task has published it.
  void wait_for_touch(double bid, double ask) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      const auto prices = top_->read(1);
      if (prices.bid == bid && prices.ask == ask) return;
      std::this_thread::sleep_for(5ms);
    }
    // FAIL returns from this helper only, so the calling test runs on after the failure is
    // recorded.
    FAIL() << "the touch never reached the trade task";
  }

  std::shared_ptr<PriceLadderView> view_ = std::make_shared<PriceLadderView>();
  std::shared_ptr<LadderPrints> prints_ = std::make_shared<LadderPrints>();
  std::shared_ptr<TopOfBook> top_ = std::make_shared<TopOfBook>();
  // The initializers from here on use handle_, so the base constructor must have set it; they run
  // before SetUp. The capacity is far above what a test sends, since try_send does not wait for
  // room.
  std::pair<orvalis::async::Sender<DepthRecord>, orvalis::async::Receiver<DepthRecord>> depth_ =
      make_channel<DepthRecord>(handle_->executor(), 1000);
  std::pair<orvalis::async::Sender<TradeRecord>, orvalis::async::Receiver<TradeRecord>> trades_ =
      make_channel<TradeRecord>(handle_->executor(), 1000);
  std::pair<orvalis::async::WatchSender<bool>, orvalis::async::WatchReceiver<bool>> stop_ =
      make_watch<bool>(handle_->executor(), false);
  // Half of the 30 bid levels that the first test sends, so a ladder cut to this depth would fail
  // there.
  std::pair<orvalis::async::WatchSender<std::size_t>, orvalis::async::WatchReceiver<std::size_t>> display_depth_ =
      make_watch<std::size_t>(handle_->executor(), 15);
  // Optional because the tasks start in SetUp, after the channels exist.
  std::optional<TaskHandle> depth_task_;
  std::optional<TaskHandle> trade_task_;
};

TEST_F(PriceLadderFeed, HiddenItSendsNothingShownItHoldsEveryPriceOfTheBookBeyondTheDisplayDepth) {
  // Prices run from 10.00 down to 9.71. The ARCA bid joins the 10.00 level and the ask adds one
  // price, so the full ladder has 30 + 1 = 31 rows.
  for (int i = 0; i < 30; ++i) send(row(Side::Bid, i, 10.00 - i * 0.01, 100, "NSDQ"));
  send(row(Side::Bid, 30, 10.00, 250, "ARCA"));
  send(row(Side::Ask, 0, 10.01, 300, "ARCA"));
  ASSERT_TRUE(handle_->wait_for_event("depth-update"));
  // The depth-update shows that the task is handling the book; the pause then gives an unwanted
  // ladder time to appear before the count is checked.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(handle_->count("price-ladder"), 0u);

  // No range means every price.
  view_->set(true, std::nullopt);
  const auto shown = ladder_where([](const auto& p) { return p.at("rows").as_array().size() == 31; });
  EXPECT_EQ(shown.at("best_bid").to_number<double>(), 10.00);
  EXPECT_EQ(shown.at("best_ask").to_number<double>(), 10.01);
  const Rows rows = rows_of(shown);
  // 100 from NSDQ plus 250 from ARCA.
  EXPECT_EQ(rows.at(10.00).at("bid").as_int64(), 350);
  EXPECT_EQ(rows.at(10.00).at("bid_exchanges"), json(R"([["ARCA",250],["NSDQ",100]])"));
  EXPECT_EQ(rows.at(10.01).at("ask").as_int64(), 300);
  EXPECT_TRUE(rows.contains(9.71));

  // The page names the prices in view: the rows are those and a margin.
  view_->set(true, std::pair{9.95, 10.01});
  // The unranged ladders are still in the event list, so a null low or one at 9.71 must not match.
  // The parameter is generic, which is why the member template call needs the template keyword.
  const auto ranged = ladder_where([](const auto& p) { return !p.at("low").is_null() && p.at("low").template to_number<double>() > 9.71; });
  EXPECT_LT(ranged.at("low").to_number<double>(), 9.95);
  EXPECT_GT(ranged.at("high").to_number<double>(), 10.01);
  EXPECT_FALSE(rows_of(ranged).contains(9.71));
}

TEST_F(PriceLadderFeed, CountsVolumeAtAPriceAndNamesThePrintThatHitHiddenSize) {
  view_->set(true, std::nullopt);
  send(row(Side::Bid, 0, 10.00, 100, "NSDQ"));
  send(row(Side::Ask, 0, 10.01, 100, "ARCA"));
  // Depth and trades travel in separate channels with no order between them. A trade handled
  // before the touch is known could not be set against bid and ask.
  wait_for_touch(10.00, 10.01);
  trade(10.01, 80, "09:30:00.001");
  trade(10.01, 80, "09:30:00.002");  // 160 lifted against 100 shown
  // A trade at the bid counts as a sell, while the two at the ask count as buys.
  trade(10.00, 40, "09:30:00.003");

  // The first 80 fits within the 100 shown; the second brings the total to 160, so only that print
  // is named.
  const auto hit = ladder_where([](const auto& p) { return !p.at("refill_prints").as_array().empty(); });
  EXPECT_EQ(hit.at("refill_prints"), json(R"([{"time":"09:30:00.002","price":10.01,"size":80,"exchange":"EDGX"}])"));
  // The sell may arrive in a later ladder than the hit. The contains check comes first because
  // at() throws on a missing price.
  const auto done = ladder_where([](const auto& p) {
    const Rows rows = rows_of(p);
    return rows.contains(10.00) && rows.at(10.00).at("sell").as_int64() == 40;
  });
  const Rows rows = rows_of(done);
  EXPECT_EQ(rows.at(10.01).at("buy").as_int64(), 160);
  EXPECT_EQ(rows.at(10.01).at("sell").as_int64(), 0);
  EXPECT_TRUE(rows.at(10.01).at("refill").as_bool());
  EXPECT_FALSE(rows.at(10.00).at("refill").as_bool());
  EXPECT_EQ(done.at("last_price").to_number<double>(), 10.00);

  // The tape's own event is as it always was.
  const auto tape = handle_->wait_for_event("trade-update", 2);
  ASSERT_TRUE(tape);
  EXPECT_EQ(tape->payload, R"({"time":"09:30:00.002","price":10.01,"size":80,"exchange":"EDGX"})");
}

TEST_F(PriceLadderFeed, ANewConnectionsBookStartsTheLadderEmptyAndKeepsTheVolume) {
  view_->set(true, std::nullopt);
  send(row(Side::Bid, 0, 10.00, 500, "NSDQ"));
  send(row(Side::Ask, 0, 10.01, 500, "ARCA"));
  wait_for_touch(10.00, 10.01);
  trade(10.01, 100, "t1");
  // Waits until the trade is counted; otherwise the new connection could overtake it in the other
  // channel.
  ladder_where([](const auto& p) { return rows_of(p).contains(10.01) && rows_of(p).at(10.01).at("buy").as_int64() == 100; });

  connect();
  send(row(Side::Bid, 0, 10.02, 200, "NSDQ"));
  // 10.02 exists only in the new book, so no ladder of the old one can match.
  const auto fresh = ladder_where([](const auto& p) { return rows_of(p).contains(10.02); });
  const Rows rows = rows_of(fresh);
  EXPECT_EQ(rows.at(10.02).at("bid").as_int64(), 200);
  EXPECT_FALSE(rows.contains(10.00)) << "a row of the last connection's book stayed";
  // The traded volume keeps this row alive although its ask is gone; 10.00 had no volume and
  // vanishes with its bid.
  EXPECT_EQ(rows.at(10.01).at("ask").as_int64(), 0);
  EXPECT_EQ(rows.at(10.01).at("buy").as_int64(), 100);
}

// The commands set the window's view, which every connection of the window reads.
TEST_F(PriceLadderFeed, TheCommandsShowTheLadderAndNameItsRange) {
  // The dom preference alone decides that the ladder starts out shown, before any command runs.
  reset_state([] {
    StartupValues values;
    values.preferences.dom = true;
    return values;
  }());
  EXPECT_TRUE(on_session([](SessionState& s) { return get_price_ladder(s).shown; }));
  const auto state = on_session([](SessionState& s) {
    set_price_ladder(s, {true, 9.5, 10.5});
    // Copied before the next command changes the view, so both states can be compared afterwards.
    const auto with_range = s.price_ladder->read();
    // Hiding with 0 and 0 leaves no range at all, not a range from 0 to 0.
    set_price_ladder(s, {false, 0, 0});
    return std::pair{with_range, s.price_ladder->read()};
  });
  EXPECT_TRUE(state.first.shown);
  EXPECT_EQ(state.first.range, (std::pair{9.5, 10.5}));
  EXPECT_FALSE(state.second.shown);
  EXPECT_FALSE(state.second.range);
}

}  // namespace
}  // namespace orvalis_gui
