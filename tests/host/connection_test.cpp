// The market connection against the simulated relay: connect, reconnect, disconnect, the
// records reaching the page, settings changes while connected and the automatic connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host_test_support.hpp"
#include "program/startup.hpp"
#include "relay_sim_process.hpp"
#include "scripted_relay.hpp"
#include "sessions/commands.hpp"
#include "sessions/connection.hpp"
#include "subscription_harness.hpp"
#include "test_ws_server.hpp"
#include "windows/command_table.hpp"

namespace orvalis_gui {

// Ends the trade task of a connection on its own, as if its consumer had gone away.
struct MarketConnectionTestAccess {
  static orvalis::async::TaskHandle& trades_task(MarketConnection& connection) { return connection.relay_.trades; }
};

namespace {

using orvalis::testing::json;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::ScriptedRelay;
using orvalis::testing::TempDir;
using namespace std::chrono_literals;

class Connection : public orvalis::testing::HostFixture {
 protected:
  // Replaces the whole state with one that points at the given relay, so it must come before the
  // connect call. Without a key the relay address is used unchanged.
  void use_relay(const std::string& url, std::optional<std::string> api_key = std::nullopt) {
    StartupValues values;
    values.settings = AppSettings{url, std::move(api_key), "ws://127.0.0.1:9/api/ws/luld"};
    reset_state(values);
  }

  // Asks through the command rather than reading the state directly, so the tests see what the
  // page would see.
  boost::json::value state() { return json(call("get_state", "{}").second); }

  // The first depth-update whose payload satisfies `pred`, waiting for it.
  std::optional<boost::json::value> depth_update_where(const std::function<bool(const boost::json::value&)>& pred) {
    // Filled in from inside the wait, because the wait itself does not hand back the matching
    // event. It stays empty if no update fits before the wait gives up.
    std::optional<boost::json::value> found;
    // Each check goes through the recorded events from the start, so an update that arrived before
    // this call counts as well.
    handle_->wait_until([&](const std::vector<orvalis::testing::RecordedEvent>& events) {
      for (const auto& e : events) {
        if (e.name != "depth-update") continue;
        auto v = json(e.payload);
        if (pred(v)) {
          found = std::move(v);
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

const char* const kMarketScript =
    R"({"send":{"type":"contract_info","long_name":"Abat Corp","industry":"Batteries","category":"Tech"}})" "\n"
    R"({"send":{"type":"rt_volume","total_volume":125000.0,"vwap":4.25}})" "\n"
    R"({"send":{"type":"trade","time":"09:30:00.500","price":4.26,"size":300}})" "\n"
    R"({"send":{"type":"contract_info","long_name":"Abat Corporation","industry":"Batteries","category":"Tech"}})" "\n"
    R"({"delay_ms":200,"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":4.25,"size":500,"exchange":"NSDQ"}})" "\n"
    R"({"send":{"type":"depth","position":1,"operation":0,"side":"bid","price":4.25,"size":200,"exchange":"ARCA"}})" "\n"
    R"({"send":{"type":"depth","position":0,"operation":0,"side":"ask","price":4.27,"size":100}})" "\n"
    R"({"hold":true})" "\n";

TEST_F(Connection, ConnectCarriesTheMarketToThePageAndDisconnectStopsIt) {
  ScriptedRelay relay(kMarketScript, {"--api-key", "key-1"});
  use_relay(relay.url(), "key-1");  // the relay refuses connections without it

  EXPECT_EQ(call("connect", R"({"symbol":" abat ","depth":5})"), std::make_pair(true, std::string("null")));
  const auto status = handle_->wait_for_event("connection-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(handle_->titles(), std::vector<std::string>{"ABAT \xE2\x80\x94 qmL2"});
  auto s = state();
  EXPECT_EQ(s.at("symbol").as_string(), "ABAT");
  EXPECT_EQ(s.at("connected").as_bool(), true);
  EXPECT_EQ(s.at("depth").as_int64(), 10);
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 ABAT")) << relay.sim().output();

  const auto trade = handle_->wait_for_event("trade-update");
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->payload, R"({"time":"09:30:00.500","price":4.26,"size":300,"exchange":""})");
  ASSERT_TRUE(handle_->wait_for_event("company-info", 2));
  EXPECT_EQ(handle_->events_named("company-info")[1].payload,
            R"({"long_name":"Abat Corporation","industry":"Batteries","category":"Tech"})");
  EXPECT_EQ(state().at("company_info").at("long_name").as_string(), "Abat Corporation");

  const auto book = depth_update_where([](const auto& v) { return v.at("update_count").as_int64() == 3; });
  ASSERT_TRUE(book);
  EXPECT_EQ(book->at("bids").as_array().size(), 1u);
  EXPECT_EQ(book->at("bids").at(0).at("total_size").as_int64(), 700);
  EXPECT_EQ(book->at("bids").at(0).at("exchanges"), json(R"([["NSDQ",500],["ARCA",200]])"));
  // The JSON parser of Boost 1.81 may read a long decimal one unit in the last place off.
  EXPECT_DOUBLE_EQ(book->at("spread").as_double(), 4.27 - 4.25);
  EXPECT_EQ(book->at("total_volume").to_number<double>(), 125000.0);
  EXPECT_EQ(book->at("vwap").to_number<double>(), 4.25);

  EXPECT_EQ(call("disconnect", "{}"), std::make_pair(true, std::string("null")));
  const auto statuses = handle_->events_named("connection-status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].payload, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(handle_->titles().back(), "qmL2");
  s = state();
  EXPECT_EQ(s.at("connected").as_bool(), false);
  EXPECT_EQ(s.at("symbol").as_string(), "ABAT");  // kept, with its company data
  EXPECT_FALSE(s.at("company_info").is_null());
  EXPECT_FALSE(on_session([](SessionState& s) { return s.connection.has_value(); }));  // its tasks stopped and gone

  // Stopped: a depth change request gives no more snapshots.
  const auto depth_events = handle_->count("depth-update");
  call("set_depth", R"({"depth":20})");
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(handle_->count("depth-update"), depth_events);
}

// Per connection: the first subscription gets a market, the second one nothing.
const char* const kFirstConnectionOnly =
    R"({"conn":1,"send":{"type":"contract_info","long_name":"One","industry":"I","category":"C"}})" "\n"
    R"({"conn":1,"send":{"type":"rt_volume","total_volume":900.0,"vwap":9.5}})" "\n"
    R"({"conn":1,"delay_ms":100,"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":9.5,"size":10}})" "\n"
    R"({"hold":true})" "\n";

TEST_F(Connection, ConnectWhileConnectedStartsAFreshConnection) {
  ScriptedRelay relay(kFirstConnectionOnly);
  use_relay(relay.url());
  // Starts with a depth of 25, so the 10 found after the second connect must come from that call's
  // 5.
  ASSERT_TRUE(call("connect", R"({"symbol":"ONE","depth":25})").first);
  ASSERT_TRUE(handle_->wait_for_event("company-info"));
  // Waits until the first connection's volume has reached the page; otherwise there would be
  // nothing that could leak into the second one.
  ASSERT_TRUE(depth_update_where([](const boost::json::value& v) { return v.at("total_volume").to_number<double>() == 900.0; }));

  ASSERT_TRUE(call("connect", R"({"symbol":"two","depth":5})").first);
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 TWO")) << relay.sim().output();
  const auto statuses = handle_->events_named("connection-status");
  ASSERT_EQ(statuses.size(), 2u);  // no "false" for the replaced connection
  EXPECT_EQ(statuses[1].payload, R"({"connected":true,"symbol":"TWO","ibkr_rows":10})");
  EXPECT_EQ(handle_->titles().back(), "TWO \xE2\x80\x94 qmL2");
  auto s = state();
  // The company data of the first symbol is gone at once, though the second connection has
  // received none of its own.
  EXPECT_TRUE(s.at("company_info").is_null());
  EXPECT_EQ(s.at("depth").as_int64(), 10);

  // A forced snapshot shows the new connection's empty book and fresh statistics.
  const auto before = handle_->count("depth-update");
  // Nothing arrives on the second connection, so the refresh that set_depth requests is what
  // brings a snapshot.
  call("set_depth", R"({"depth":12})");
  ASSERT_TRUE(handle_->wait_for_event("depth-update", before + 1));
  // The count taken before the call is also the index of the first event that follows it.
  const auto fresh = json(handle_->events_named("depth-update")[before].payload);
  // Both sides are parsed first, so the order of the fields does not matter. The volume of 900 and
  // the average of 9.5 must be back to 0; pressure starts at 1, not 0.
  EXPECT_EQ(fresh, json(R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,)"
                        R"("pressure":1,"pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,)"
                        R"("total_volume":0,"vwap":0})"));
}

// The relay drops the connection and comes back with a smaller book: the page hears of the
// lost link at once, during the pause before the next attempt, and of its return at the new
// connection's first message; the new book shows alone, after an empty one.
const char* const kDropThenSmallerBook =
    R"({"conn":1,"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":10.49,"size":100}})" "\n"
    R"({"conn":1,"send":{"type":"depth","position":1,"operation":0,"side":"bid","price":10.40,"size":100}})" "\n"
    R"({"conn":1,"send":{"type":"depth","position":0,"operation":0,"side":"ask","price":10.50,"size":100}})" "\n"
    R"({"conn":1,"send":{"type":"depth","position":1,"operation":0,"side":"ask","price":10.60,"size":100}})" "\n"
    R"({"conn":1,"delay_ms":300,"drop":true})" "\n"
    R"({"conn":2,"delay_ms":300,"send":{"type":"depth","position":0,"operation":0,"side":"ask","price":10.00,"size":100}})" "\n"
    R"({"conn":2,"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":9.95,"size":100}})" "\n"
    R"({"hold":true})" "\n";

TEST_F(Connection, ALostRelayLinkIsToldAtOnceAndTheNextConnectionStartsFromAnEmptyBook) {
  ScriptedRelay relay(kDropThenSmallerBook);
  use_relay(relay.url());
  workspace_->feed_timing.reconnect_pause = 2s;
  ASSERT_TRUE(call("connect", R"({"symbol":"ABAT","depth":10})").first);
  ASSERT_TRUE(depth_update_where([](const auto& v) { return v.at("update_count").as_int64() == 4; }));

  ASSERT_TRUE(handle_->wait_for_event("relay-link"));
  EXPECT_EQ(handle_->events_named("relay-link")[0].payload, R"({"symbol":"ABAT","up":false})");
  EXPECT_FALSE(relay.sim().wait_for_line("connection 2 subscribed", 0ms)) << "told only at the next connection";

  ASSERT_TRUE(handle_->wait_for_event("relay-link", 2));
  EXPECT_EQ(handle_->events_named("relay-link")[1].payload, R"({"symbol":"ABAT","up":true})");
  const auto prices = [](const boost::json::value& side) {
    std::vector<double> out;
    for (const auto& level : side.as_array()) out.push_back(level.at("price").to_number<double>());
    return out;
  };
  const auto fresh = depth_update_where([&](const auto& v) { return prices(v.at("bids")) == std::vector<double>{9.95}; });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(prices(fresh->at("asks")), std::vector<double>{10.00});
  EXPECT_DOUBLE_EQ(fresh->at("spread").as_double(), 10.00 - 9.95);
  // Between the two books, the empty one; no snapshot holds a row of both.
  bool empty_between = false;
  for (const auto& e : handle_->events_named("depth-update")) {
    const auto v = json(e.payload);
    const auto bids = prices(v.at("bids"));
    if (bids.empty() && v.at("asks").as_array().empty()) empty_between = true;
    EXPECT_FALSE(std::count(bids.begin(), bids.end(), 9.95) && std::count(bids.begin(), bids.end(), 10.49)) << v;
  }
  EXPECT_TRUE(empty_between);
  EXPECT_EQ(handle_->count("relay-link"), 2u);
  EXPECT_EQ(handle_->count("connection-status"), 1u) << "the connection stays the window's throughout";
}

// Trades keep coming; once the trade task is gone the relay subscription ends at the next
// trade, which closes the depth stream.
TEST_F(Connection, EndOfTheRelaySubscriptionIsReportedOnce) {
  std::string script;
  for (int i = 0; i < 200; ++i) {
    script += R"({"delay_ms":100,"send":{"type":"trade","time":"t","price":1.0,"size":1}})" "\n";
  }
  ScriptedRelay relay(script);
  use_relay(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"END","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update"));

  on_session([](SessionState& s) -> boost::asio::awaitable<void> {
    auto& task = MarketConnectionTestAccess::trades_task(*s.connection);
    task.abort();
    co_await task.join();
  });

  const auto lost = handle_->wait_for_event("connection-status", 2);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->payload, R"({"connected":false,"symbol":"END","ibkr_rows":10})");
  EXPECT_FALSE(state().at("connected").as_bool());
  EXPECT_EQ(handle_->titles().back(), "END \xE2\x80\x94 qmL2");  // the title is left as it was
  call("set_depth", R"({"depth":12})");  // asks for a snapshot, but the depth task is gone
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(handle_->count("depth-update"), 0u);
  EXPECT_EQ(handle_->count("connection-status"), 2u);

  // A disconnect afterwards still cleans up and reports.
  EXPECT_TRUE(call("disconnect", "{}").first);
  EXPECT_EQ(handle_->count("connection-status"), 3u);
}

TEST_F(Connection, SavingSettingsWhileConnectedReconnectsWithThem) {
  TempDir home;
  // The settings file is looked up by way of HOME, so this keeps the test from overwriting the
  // real settings of whoever runs it. It is declared after the folder and therefore undone before
  // the folder goes.
  orvalis::testing::ScopedEnv home_env("HOME", home.path().string());
  // Two relays, so that the output of each shows which one a subscription went to.
  ScriptedRelay first(R"({"hold":true})" "\n");
  ScriptedRelay second(R"({"hold":true})" "\n");
  use_relay(first.url());

  // Not connected: saving connects nothing.
  ASSERT_EQ(call("save_settings", R"({"remote":")" + first.url() + R"(","apiKey":"","luldWsUrl":"ws://x"})"),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(handle_->count("connection-status"), 0u);

  ASSERT_TRUE(call("connect", R"({"symbol":"SAV","depth":10})").first);
  ASSERT_TRUE(first.sim().wait_for_line("subscribed l2 SAV"));
  // Only the relay address differs from what was saved before, and the symbol is not sent at all:
  // the reconnect has to take it from the running connection.
  ASSERT_EQ(call("save_settings", R"({"remote":")" + second.url() + R"(","apiKey":"","luldWsUrl":"ws://x"})"),
            std::make_pair(true, std::string("null")));
  ASSERT_TRUE(second.sim().wait_for_line("subscribed l2 SAV")) << second.sim().output();
  const auto statuses = handle_->events_named("connection-status");
  // One event for each connect and none with "connected":false in between, just as when connecting
  // to another symbol.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].payload, R"({"connected":true,"symbol":"SAV","ibkr_rows":10})");
  // The new address must be in the file as well, so that it holds for the next start and not only
  // for this connection.
  EXPECT_EQ(read_saved_settings(*config_path()).remote, second.url());
}

// The relay subscription closes its connection with a Close frame when the window
// disconnects, however quiet the relay is, and the next connect closes the one before.
TEST_F(Connection, DisconnectAndReconnectCloseTheRelayConnectionAtOnce) {
  ScriptedRelay relay(R"({"hold":true})" "\n");
  use_relay(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"QUIET","depth":10})").first);
  ASSERT_TRUE(relay.sim().wait_for_line("connection 1 subscribed l2 QUIET")) << relay.sim().output();

  ASSERT_TRUE(call("connect", R"({"symbol":"NEXT","depth":10})").first);
  // Closed while the new connect ran: its Close frame is in before the reply.
  ASSERT_TRUE(relay.sim().wait_for_line("connection 1 close frame code=none")) << relay.sim().output();
  ASSERT_TRUE(relay.sim().wait_for_line("connection 2 subscribed l2 NEXT")) << relay.sim().output();

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("disconnect", "{}").first);
  ASSERT_TRUE(relay.sim().wait_for_line("connection 2 close frame code=none")) << relay.sim().output();
  ASSERT_TRUE(relay.sim().wait_for_line("connection 2 closed")) << relay.sim().output();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The page's calls run in the order they were made: a disconnect sent right after a save
// is the last word, and the viewer stays disconnected. The LULD server never answers a
// Close frame, so each stop of the connection takes the close's full wait: a save reading
// "connected" while a disconnect is under way would reconnect after it.
TEST_F(Connection, ADisconnectRightAfterSavingSettingsIsNotUndoneByTheSave) {
  TempDir home;
  orvalis::testing::ScopedEnv home_env("HOME", home.path().string());
  ScriptedRelay relay(R"({"hold":true})" "\n");
  orvalis::testing::Signal release;
  std::atomic<int> subscribed{0};
  orvalis::testing::TestWsServer deaf_luld([&](orvalis::testing::WsSession& s) {
    s.read_text();
    ++subscribed;
    release.wait();
  });
  StartupValues values;
  values.settings = AppSettings{relay.url(), std::nullopt, deaf_luld.url("/api/ws/luld")};
  values.luld_enabled = true;
  reset_state(values);
  const std::string save =
      R"({"remote":")" + relay.url() + R"(","apiKey":"","luldWsUrl":")" + deaf_luld.url("/api/ws/luld") + R"("})";
  for (int round = 0; round < 2; ++round) {
    const int before = subscribed.load();
    ASSERT_TRUE(call("connect", R"({"symbol":"RACE","depth":10})").first);
    ASSERT_TRUE(orvalis::testing::eventually([&] { return subscribed.load() > before; }));
    auto saved = call_async("save_settings", save);
    auto disconnected = call_async("disconnect", "{}");
    ASSERT_EQ(saved.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(disconnected.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(saved.get().first);
    EXPECT_TRUE(disconnected.get().first);
    EXPECT_FALSE(state().at("connected").as_bool()) << "round " << round;
    EXPECT_EQ(handle_->events_named("connection-status").back().payload,
              R"({"connected":false,"symbol":"RACE","ibkr_rows":10})")
        << "round " << round;
    EXPECT_FALSE(on_session([](SessionState& s) { return s.connection.has_value(); })) << "round " << round;
  }
  release.raise();
}

TEST_F(Connection, ConnectToAnotherSymbolMovesAnEnabledLuldFeedToIt) {
  ScriptedRelay relay(R"({"hold":true})" "\n");
  StartupValues values;
  // The same simulator serves both feeds, so the LULD address is built from its port and differs
  // from the relay address only in its path.
  values.settings = AppSettings{relay.url(), std::nullopt,
                                "ws://127.0.0.1:" + std::to_string(relay.sim().port()) + "/api/ws/luld"};
  // Switched on before any symbol is known, so the feed can only learn its symbol from the connect
  // calls below.
  values.luld_enabled = true;
  reset_state(values);

  EXPECT_EQ(call("connect", R"({"symbol":"abc","depth":10})").first, true);
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed luld ABC")) << relay.sim().output();
  EXPECT_EQ(call("connect", R"({"symbol":"xyz","depth":10})").first, true);
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 XYZ")) << relay.sim().output();
  // No set_luld_enabled call was made in between: connecting to XYZ has to move the feed by
  // itself.
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed luld XYZ")) << relay.sim().output();
}

TEST_F(Connection, StartUpSymbolConnectsInItsNormalForm) {
  ScriptedRelay relay(R"({"hold":true})" "\n");
  StartupValues values;
  values.settings = AppSettings{relay.url(), std::nullopt, "ws://x"};
  values.symbol = "  abat\t";
  close_session();
  workspace_ = make_workspace(values);
  session_ = setup_app(handle_, workspace_, values);
  const auto status = handle_->wait_for_event("connection-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 ABAT"));

  // A blank symbol connects to nothing.
  auto other = std::make_shared<orvalis::testing::RecordingHandle>();
  values.symbol = " \t ";
  auto idle = setup_app(other, make_workspace(values), values);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(other->events().empty());
  bool connected = true;
  run(idle->run([&connected](SessionState& s) -> boost::asio::awaitable<void> {
    connected = s.values.connected;
    co_return;
  }));
  EXPECT_FALSE(connected);
  run(idle->close());
  other->stop_runtime();
}

}  // namespace
}  // namespace orvalis_gui
