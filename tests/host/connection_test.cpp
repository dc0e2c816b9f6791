// The market connection against the simulated relay: connect, reconnect, disconnect, the
// records reaching the page, settings changes while connected and the automatic connect.
#include <gtest/gtest.h>

#include <thread>

#include "command_table.hpp"
#include "commands.hpp"
#include "connection.hpp"
#include "host_test_support.hpp"
#include "relay_sim_process.hpp"
#include "scripted_relay.hpp"
#include "startup.hpp"

namespace orvalis_gui {

// Ends the trade task of a connection on its own, as if its consumer had gone away.
struct MarketConnectionTestAccess {
  // Returns a reference, so aborting through it stops the connection's own task and leaves the
  // other tasks to notice by themselves.
  static TaskHandle& trades_task(MarketConnection& connection) { return connection.tasks_.trades; }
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

  // Sends one command the way the page does and blocks until its reply. The promise is shared with
  // the callback, so it outlives this function if the reply comes after the deadline.
  std::pair<bool, std::string> call(std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto reply = promise->get_future();
    dispatch_command(handle_, state_, name, args,
                     [promise](bool ok, std::string body) { promise->set_value({ok, std::move(body)}); });
    if (reply.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no reply");
    return reply.get();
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
  // The simulator is started with the key it requires, so a connection that left the key out of
  // the address would not get through.
  ScriptedRelay relay(kMarketScript, {"--api-key", "key-1"});
  use_relay(relay.url(), "key-1");  // the relay refuses connections without it

  // The call gives the symbol in small letters with blanks and a depth of 5; the checks below
  // expect "ABAT" and 10, the smallest depth that is stored.
  EXPECT_EQ(call("connect", R"({"symbol":" abat ","depth":5})"), std::make_pair(true, std::string("null")));
  const auto status = handle_->wait_for_event("connection-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(handle_->titles(), std::vector<std::string>{"ABAT \xE2\x80\x94 qmL2"});
  auto s = state();
  EXPECT_EQ(s.at("symbol").as_string(), "ABAT");
  EXPECT_EQ(s.at("connected").as_bool(), true);
  EXPECT_EQ(s.at("depth").as_int64(), 10);
  // The simulator's own output proves that the subscription reached it under the cleaned symbol.
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 ABAT")) << relay.sim().output();

  const auto trade = handle_->wait_for_event("trade-update");
  ASSERT_TRUE(trade);
  // The scripted trade names no exchange, and the page gets an empty string for it rather than a
  // missing field.
  EXPECT_EQ(trade->payload, R"({"time":"09:30:00.500","price":4.26,"size":300,"exchange":""})");
  // Waits for the second event, since the first still carries the shorter name "Abat Corp".
  ASSERT_TRUE(handle_->wait_for_event("company-info", 2));
  EXPECT_EQ(handle_->events_named("company-info")[1].payload,
            R"({"long_name":"Abat Corporation","industry":"Batteries","category":"Tech"})");
  EXPECT_EQ(state().at("company_info").at("long_name").as_string(), "Abat Corporation");

  // The script holds three depth lines, so a count of 3 marks the complete book; an earlier
  // snapshot may show only part of it.
  const auto book = depth_update_where([](const auto& v) { return v.at("update_count").as_int64() == 3; });
  ASSERT_TRUE(book);
  EXPECT_EQ(book->at("bids").as_array().size(), 1u);
  // 500 from NSDQ and 200 from ARCA add up to 700 at the one price, and the list below keeps the
  // share of each exchange.
  EXPECT_EQ(book->at("bids").at(0).at("total_size").as_int64(), 700);
  EXPECT_EQ(book->at("bids").at(0).at("exchanges"), json(R"([["NSDQ",500],["ARCA",200]])"));
  // The JSON parser of Boost 1.81 may read a long decimal one unit in the last place off.
  EXPECT_DOUBLE_EQ(book->at("spread").as_double(), 4.27 - 4.25);
  // The number is converted before comparing because a whole value may be read back from JSON as
  // an integer, which as_double() would refuse.
  EXPECT_EQ(book->at("total_volume").to_number<double>(), 125000.0);
  EXPECT_EQ(book->at("vwap").to_number<double>(), 4.25);

  EXPECT_EQ(call("disconnect", "{}"), std::make_pair(true, std::string("null")));
  // Read without waiting: the status event must already have been sent when the disconnect reply
  // arrives.
  const auto statuses = handle_->events_named("connection-status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].payload, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_EQ(handle_->titles().back(), "qmL2");
  s = state();
  EXPECT_EQ(s.at("connected").as_bool(), false);
  EXPECT_EQ(s.at("symbol").as_string(), "ABAT");  // kept, with its company data
  EXPECT_FALSE(s.at("company_info").is_null());
  // The lock must be free at this point; if something still held the connection, value() would
  // fail the test.
  EXPECT_FALSE(state_->connection.try_lock().value()->has_value());  // its tasks stopped and gone

  // Stopped: a depth change request gives no more snapshots.
  const auto depth_events = handle_->count("depth-update");
  call("set_depth", R"({"depth":20})");
  // There is no event to wait for when nothing should happen, so the test gives a stray snapshot
  // some time to appear and then compares the counts.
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

// Trades keep coming; once the trade task is gone the relay subscription ends at the next
// trade, which closes the depth stream.
TEST_F(Connection, EndOfTheRelaySubscriptionIsReportedOnce) {
  // 200 trades at 100 ms apart last about 20 seconds, long enough for one to arrive after the
  // trade task has been ended.
  std::string script;
  for (int i = 0; i < 200; ++i) {
    script += R"({"delay_ms":100,"send":{"type":"trade","time":"t","price":1.0,"size":1}})" "\n";
  }
  ScriptedRelay relay(script);
  use_relay(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"END","depth":10})").first);
  // Makes sure the trade task is up and passing trades on before it is ended.
  ASSERT_TRUE(handle_->wait_for_event("trade-update"));

  // The state is passed as a parameter and not captured: a coroutine keeps its parameters alive,
  // whereas captures vanish with the lambda object.
  run([](AppStatePtr s) -> boost::asio::awaitable<void> {
    auto connection = co_await s->connection.lock();
    auto& task = MarketConnectionTestAccess::trades_task(**connection);
    task.abort();
    // Waits until the task has really ended; abort() by itself does not show that it has.
    co_await task.join();
  }(state_));

  // The first status event came from the connect, so the second is the report of the loss.
  const auto lost = handle_->wait_for_event("connection-status", 2);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->payload, R"({"connected":false,"symbol":"END","ibkr_rows":10})");
  EXPECT_FALSE(state().at("connected").as_bool());
  EXPECT_EQ(handle_->titles().back(), "END \xE2\x80\x94 qmL2");  // the title is left as it was
  // A snapshot task that was still running would answer this request, so the zero below shows that
  // it has stopped. The trades alone never caused a snapshot either.
  state_->refresh_requested = true;
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(handle_->count("depth-update"), 0u);
  EXPECT_EQ(handle_->count("connection-status"), 2u);

  // A disconnect afterwards still cleans up and reports.
  EXPECT_TRUE(call("disconnect", "{}").first);
  // The lost connection does not make disconnect a silent no-op: the page gets a third status
  // event.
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
  // Takes the place of the state the fixture made, so the checks and the clean-up work on the one
  // that connects by itself. No command is sent in this test.
  state_ = setup_app(handle_, values);
  const auto status = handle_->wait_for_event("connection-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  ASSERT_TRUE(relay.sim().wait_for_line("subscribed l2 ABAT"));

  // A blank symbol connects to nothing.
  auto other = std::make_shared<orvalis::testing::RecordingHandle>();
  // Only the symbol changes, so the relay is still reachable and a connection made by mistake
  // would show up.
  values.symbol = " \t ";
  auto idle = setup_app(other, values);
  // Leaves time for an automatic connect that should not happen; there is no event to wait for.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(other->events().empty());
  EXPECT_FALSE(idle->values.copy().connected);
  // This second handle was made in the test itself, so its runtime is stopped here by hand.
  other->stop_runtime();
}

}  // namespace
}  // namespace orvalis_gui
