// The LULD band feed against the simulated relay's /api/ws/luld endpoint and a scripted
// WebSocket server: switching, the reconnect loop, stopping, message handling, the URL.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "contract/events.hpp"
#include "feeds/feed_support.hpp"
#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "market/luld_feed_task.hpp"
#include "relay_sim_process.hpp"
#include "sessions/connection.hpp"
#include "silent_server.hpp"
#include "subscription_harness.hpp"
#include "test_ws_server.hpp"

namespace orvalis::testing {
namespace {

using namespace std::chrono_literals;
using orvalis_gui::AppSettings;
using orvalis_gui::SessionState;
using orvalis::async::TaskHandle;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// Stands in for start_feed()'s default pause of 5 s where a test has to see a reconnect, so a
// retry costs a tenth of a second.
constexpr auto kShortPause = 100ms;
// Payloads are compared as exact text, so key order and the absence of spaces are part of what the
// tests check.
constexpr const char* kConnected = R"({"connected":true})";
constexpr const char* kDisconnected = R"({"connected":false})";
// The "5s" is fixed wording: tests that run the feed with kShortPause still expect this very line.
constexpr const char* kReconnectLine = "LULD WS disconnected, reconnecting in 5s...";

// Wraps the join in an awaitable<void> that HostFixture::run() can spawn. The handle is taken by
// reference, so the caller must keep it alive until run() returns.
boost::asio::awaitable<void> join(const TaskHandle& task) { co_await task.join(); }

// A local port that refuses connections: bound, never listening, so nobody else gets it.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which port() then reads back from the bound socket.
    socket_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  }
  unsigned short port() const { return socket_.local_endpoint().port(); }

 private:
  // Declared before the socket, which is built from it and must be destroyed first. It is never
  // run, since opening and binding are synchronous.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

std::string luld_url(unsigned short port, const std::string& rest = "") {
  return "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/luld" + rest;
}

// A feed task started as a market connection starts it, with its stop signal.
struct RunningFeed {
  // Must live as long as the feed is meant to run: destroying the sender ends the task just as
  // sending true does, which LuldFeedStop checks.
  orvalis::async::StopSender stop;
  TaskHandle task;
};

// Tests reach the feed in two ways: through the session (mark_connected() and set_luld_enabled()),
// or by spawning luld_background() directly, which needs no market connection. Either way its
// events land in handle_ and its log lines in logs_.
class LuldFeed : public HostFixture {
 protected:
  // The default `remote` is for tests that never open a market connection; those that call
  // mark_connected() pass a server that is really there. AppSettings takes the market URL first,
  // then the key, then the LULD URL, which is not the order of these parameters.
  void use_url(std::string url, std::optional<std::string> key = std::nullopt,
               std::string remote = "ws://127.0.0.1:9/api/ws/l2") {
    workspace_->set_settings(AppSettings{std::move(remote), std::move(key), std::move(url)});
  }

  // Opens a market connection to `symbol` (on the relay the settings name).
  void mark_connected(const std::string& symbol) { on_session([&](SessionState& s) { return connect_inner(s, symbol); }); }

  // Asked as a session job, so it sees the effect of the calls posted before it. False covers two
  // cases: no market connection at all, and a connection whose feed is not running.
  bool feed_running() {
    return on_session([](SessionState& s) { return s.connection.has_value() && s.connection->luld_running(); });
  }

  // Starts the feed task on the settings' LULD URL and key, as a connection does.
  void start_feed(const std::string& symbol, std::chrono::milliseconds pause = 5s) {
    // The URL and key are taken from this copy when the task is spawned, so a later use_url() does
    // not reach a feed already started.
    const AppSettings settings = workspace_->settings();
    auto [stop_tx, stop_rx] = orvalis::async::make_watch<bool>(handle_->executor(), false);
    // Expects feed_ to be empty. Emplacing over a running feed would drop its handle and sender
    // without the join that stop_feed() does.
    feed_.emplace(RunningFeed{
        std::move(stop_tx),
        TaskHandle::spawn(handle_->executor(),
                          orvalis_gui::luld_background(
                              handle_, symbol, orvalis::feeds::url_with_api_key(settings.luld_ws_url, settings.api_key),
                              std::move(stop_rx), orvalis::feeds::FeedTiming{.reconnect_pause = pause}))});
  }

  // May be called more than once: a test stops the feed before its last checks, and TearDown()
  // then finds feed_ empty and returns at once.
  void stop_feed() {
    if (!feed_) return;
    (void)feed_->stop.send(true);
    // Waits for the task to finish, not merely for the signal to be sent, so that checks made
    // afterwards read events and logs that this feed can no longer add to.
    run(join(feed_->task));
    feed_.reset();
  }

  // The feed has to end before the base class stops the runtime, because the join itself runs as a
  // coroutine on that runtime and would otherwise wait until its deadline.
  void TearDown() override {
    stop_feed();
    HostFixture::TearDown();
  }

  // A simulated relay playing `script` on every LULD subscription; the feed's URL (and the
  // market connection's) points at it.
  std::unique_ptr<RelaySimProcess> start_sim(const std::string& script) {
    const auto file = dir_.path() / "luld.script";
    // Written before the simulator starts, since the process is handed the path on its command
    // line.
    write_file(file, script);
    auto sim = std::make_unique<RelaySimProcess>(std::vector<std::string>{"--quiet", "--luld-script", file.string()});
    // Both URLs name the same simulator and differ in their path alone, so one process serves the
    // market connection and the band feed.
    use_url(luld_url(sim->port()), std::nullopt, "ws://127.0.0.1:" + std::to_string(sim->port()) + "/api/ws/l2");
    return sim;
  }

  std::vector<std::string> statuses() const { return payloads(orvalis_gui::LuldConnectionStatusPayload::kName); }
  std::vector<std::string> updates() const { return payloads(orvalis_gui::LuldUpdatePayload::kName); }

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : handle_->events_named(event)) out.push_back(e.payload);
    return out;
  }

  // Compares the whole list of statuses, not its beginning: with {connected, disconnected}
  // expected, a third status makes the match fail. The last expected state must therefore be one
  // that lasts, such as a connection the script holds open.
  bool wait_for_statuses(const std::vector<std::string>& expected) const {
    return handle_->wait_until([&](const std::vector<RecordedEvent>& events) {
      std::vector<std::string> seen;
      for (const auto& e : events) {
        if (e.name == orvalis_gui::LuldConnectionStatusPayload::kName) seen.push_back(e.payload);
      }
      return seen == expected;
    });
  }

  // Index of the `n`-th line (from 1) holding `text`, waiting for it.
  static std::optional<std::size_t> wait_for_nth_line(RelaySimProcess& sim, const std::string& text, int n) {
    std::optional<std::size_t> at;
    for (int i = 0; i < n; ++i) {
      // Each search starts one past the previous hit, so the same line is not counted twice: if
      // the first match is at index 4, the second search begins at 5. The wait applies to each
      // search separately.
      at = sim.wait_for_line(text, RelaySimProcess::kDefaultWait, at ? *at + 1 : 0);
      if (!at) return std::nullopt;
    }
    return at;
  }

  LogCapture logs_;
  TempDir dir_;
  // Filled by start_feed() alone. Tests that need the sender itself or other timing spawn their
  // own task and must stop and join it themselves.
  std::optional<RunningFeed> feed_;
};

TEST_F(LuldFeed, EnablingWithoutAMarketConnectionOnlyStoresTheFlag) {
  // A symbol is present but no connection is, so the test shows that enabling goes by the
  // connection and not by the remembered symbol.
  on_session([](SessionState& s) { s.values.symbol = "ABC"; });
  on_session([](SessionState& s) { return set_luld_enabled(s, true); });

  EXPECT_TRUE(values().luld_enabled);
  EXPECT_FALSE(feed_running());
  EXPECT_TRUE(handle_->events().empty());
}

TEST_F(LuldFeed, DisablingReportsDisconnectedEvenWithNothingRunning) {
  // Sets the flag directly, which starts nothing, so the one status seen below must come from
  // set_luld_enabled(false) itself.
  on_session([](SessionState& s) { s.values.luld_enabled = true; });
  on_session([](SessionState& s) { return set_luld_enabled(s, false); });

  EXPECT_FALSE(values().luld_enabled);
  EXPECT_EQ(statuses(), std::vector<std::string>{kDisconnected});
}

TEST_F(LuldFeed, EnablingWhileConnectedRestartsTheFeedAndDisablingStopsIt) {
  // The script holds the connection open, so a second subscription has to come from enabling again
  // and not from the reconnect loop.
  auto sim = start_sim(R"({"hold": true})");
  mark_connected("ABC");

  on_session([](SessionState& s) { return set_luld_enabled(s, true); });
  ASSERT_TRUE(wait_for_nth_line(*sim, "subscribed luld ABC", 1)) << sim->output();
  ASSERT_TRUE(handle_->wait_for_event(orvalis_gui::LuldConnectionStatusPayload::kName, 1));

  // Enabled again while running: a new connection and a second subscription.
  on_session([](SessionState& s) { return set_luld_enabled(s, true); });
  ASSERT_TRUE(wait_for_nth_line(*sim, "subscribed luld ABC", 2)) << sim->output();
  // Counts the connected payloads instead of comparing the full list, because the feed being
  // replaced may report its own disconnect in between.
  ASSERT_TRUE(handle_->wait_until([&](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
             return e.name == orvalis_gui::LuldConnectionStatusPayload::kName && e.payload == kConnected;
           }) == 2;
  }));
  EXPECT_TRUE(logs_.wait_for_count(info, "LULD WS connected, subscribed to ABC", 2));

  on_session([](SessionState& s) { return set_luld_enabled(s, false); });
  EXPECT_FALSE(feed_running());
  // Read without waiting: the disconnected status must already be recorded when the disabling job
  // has returned.
  EXPECT_EQ(statuses().back(), kDisconnected);
}

// One script plays the rows in order, ending with an update that follows a pong, so every
// row was handled by the time the last update arrives.
TEST_F(LuldFeed, ForwardsBandUpdatesIgnoresEverythingElseAndAnswersPings) {
  struct Row {
    std::string script_line;
    // Empty when the row must produce no update event.
    std::optional<std::string> forwarded;
  };
  // What is forwarded when "data" is present but is not an object: every field at its default.
  const std::string kDefaults = R"({"symbol":"","limit_up":0,"limit_down":0,"indicator":null})";
  // An update needs a text frame whose type is exactly "Luld" and which has a "data" member; other
  // spellings, binary frames and non-objects are dropped. Inside "data" each field is judged
  // alone: limit_up "10.5" is a string and becomes 0, while limit_down 9 beside it is kept.
  // Numbers are written in shortest form, so 100.0 and 1e2 both come out as 100.
  const std::vector<Row> rows = {
      {R"({"send": {"type":"luld","data":{"symbol":"ABC","limit_up":1,"limit_down":2,"indicator":"x"}}})", {}},
      {R"({"send": {"type":"LULD","data":{"symbol":"ABC","limit_up":1,"limit_down":2,"indicator":"x"}}})", {}},
      {R"({"send": {"type":"Luld"}})", {}},
      {R"({"send": {"data":{"symbol":"ABC","limit_up":1,"limit_down":2}}})", {}},
      {R"({"send": {"type":7,"data":{"symbol":"ABC"}}})", {}},
      {R"({"send": "not json"})", {}},
      {R"({"send": ["Luld"]})", {}},
      {R"({"send_binary": "{\"type\":\"Luld\",\"data\":{}}"})", {}},
      {R"({"ping": "hi"})", {}},
      {R"({"expect_pong_frame": true})", {}},
      {R"({"send": {"type":"Luld","data":[1,2]}})", kDefaults},
      {R"({"send": {"type":"Luld","data":"ABC"}})", kDefaults},
      {R"({"send": {"type":"Luld","data":{"symbol":"ABC","limit_up":"10.5","limit_down":9}}})",
       R"({"symbol":"ABC","limit_up":0,"limit_down":9,"indicator":null})"},
      {R"({"send": {"type":"Luld","data":{"symbol":7,"limit_up":10.25,"limit_down":null,"indicator":1}}})",
       R"({"symbol":"","limit_up":10.25,"limit_down":0,"indicator":null})"},
      {R"({"send": {"type":"Luld","data":{"symbol":"OTHER","limit_up":100.0,"limit_down":90.5,"indicator":"Limit State"}}})",
       R"({"symbol":"OTHER","limit_up":100,"limit_down":90.5,"indicator":"Limit State"})"},
      // A limit too large for a double is read as infinity: no price, so the default.
      {R"({"send": "{\"type\":\"Luld\",\"data\":{\"symbol\":\"ABC\",\"limit_up\":1e400,\"limit_down\":-1e400}}"})",
       R"({"symbol":"ABC","limit_up":0,"limit_down":0,"indicator":null})"},
      {R"({"send": {"type":"Ping"}})", {}},
      {R"({"expect_pong": true})", {}},
      {R"({"send": {"type":"Luld","data":{"symbol":"ABC","limit_up":1e2,"limit_down":-0.5,"indicator":""}}})",
       R"({"symbol":"ABC","limit_up":100,"limit_down":-0.5,"indicator":""})"},
      {R"({"hold": true})", {}},
  };
  std::string script;
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    script += row.script_line + "\n";
    // Script and expectation grow from the same row, which keeps them in step; the rows above give
    // seven updates.
    if (row.forwarded) expected.push_back(*row.forwarded);
  }
  auto sim = start_sim(script);

  start_feed("ABC");
  ASSERT_TRUE(handle_->wait_for_event(orvalis_gui::LuldUpdatePayload::kName, expected.size())) << sim->output();
  // Equality also covers the silent rows: an update wrongly sent for one of them would sit among
  // the expected ones and break the match.
  EXPECT_EQ(updates(), expected);
  EXPECT_TRUE(sim->wait_for_line(std::regex(R"(connection \d+ pong)"))) << sim->output();
  EXPECT_EQ(sim->output().find("bad message"), std::string::npos) << sim->output();
  stop_feed();
}

struct EndingCase {
  const char* name;
  const char* first_connection;  // script line played on the first subscription only
  // Whether the loss is logged as an error. A Close frame and a plain end of stream are ordinary
  // disconnects; the reset alone adds an "LULD WS error: " line.
  bool receive_error;
};

class LuldFeedEnding : public LuldFeed, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LuldFeedEnding, ReportsTheLossPausesAndSubscribesAgainOnTheSameUrl) {
  // The first line applies to connection 1 only, so the second subscription falls through to the
  // hold and the feed settles there.
  auto sim = start_sim(std::string(GetParam().first_connection) + "\n" + R"({"hold": true})" + "\n");
  start_feed("ABC", kShortPause);
  ASSERT_TRUE(handle_->wait_for_event(orvalis_gui::LuldConnectionStatusPayload::kName, 1)) << sim->output();
  // Read once at the start: a changed setting does not move the running feed.
  use_url("ws://127.0.0.1:9/elsewhere");

  ASSERT_TRUE(wait_for_nth_line(*sim, "subscribed luld ABC", 2)) << sim->output() << logs_.dump();
  ASSERT_TRUE(wait_for_statuses({kConnected, kDisconnected, kConnected})) << logs_.dump();
  // The status event may be seen before the task writes its log line.
  EXPECT_TRUE(logs_.wait_for_count(info, "LULD WS connected, subscribed to ABC", 2)) << logs_.dump();
  // Exactly one, because the second connection is held and so gives no further loss to report.
  EXPECT_EQ(logs_.count(info, kReconnectLine), 1u) << logs_.dump();
  std::size_t errors = 0;
  // The condition is a bool added as 0 or 1, so this counts the error-level lines that begin with
  // the feed's prefix.
  for (const auto& line : logs_.lines()) errors += line.level == err && line.text.starts_with("LULD WS error: ");
  EXPECT_EQ(errors, GetParam().receive_error ? 1u : 0u) << logs_.dump();
  for (const auto& line : logs_.lines()) EXPECT_EQ(line.target, "orvalis_gui");
  stop_feed();
}

INSTANTIATE_TEST_SUITE_P(Server, LuldFeedEnding,
                         ::testing::Values(EndingCase{"CloseFrame", R"({"conn": 1, "close": true})", false},
                                           EndingCase{"StreamEnd", R"({"conn": 1, "drop": true})", false},
                                           EndingCase{"Reset", R"({"conn": 1, "drop": "reset"})", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LuldFeed, RefusedConnectionsAreRetriedWithAMaskedUrlAndNoStatus) {
  RefusingPort refusing;
  const std::string key = "k&e#y-s3cret";  // inserted verbatim, separators and all
  use_url(luld_url(refusing.port()), key);

  start_feed("ABC", kShortPause);
  const std::string expected =
      "LULD WS connect failed (" + luld_url(refusing.port(), "?api_key=***") + "): Connection refused";
  // Three identical warnings mean the loop went round at least twice after the first refusal, and
  // that the key was masked on each of those attempts.
  ASSERT_TRUE(logs_.wait_for_count(warn, expected, 3)) << logs_.dump();
  stop_feed();

  EXPECT_TRUE(handle_->events().empty());
  // Looks for two separate pieces of the key, so a mask that stops at a separator is caught as
  // well: "***&e#y-s3cret" lacks "k&e" but still holds "s3cret".
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("k&e"), std::string::npos) << line.text;
  }
}

TEST_F(LuldFeed, StopWhileStreamingSendsABareCloseFrameAndReportsDisconnected) {
  auto sim = start_sim(R"({"hold": true})");
  // Holds the watch and task itself instead of using start_feed(), so the test can check the send
  // and join the task without stop_feed().
  auto stop = orvalis::async::make_watch<bool>(handle_->executor(), false);
  const auto task = TaskHandle::spawn(
      handle_->executor(), orvalis_gui::luld_background(handle_, "ABC", luld_url(sim->port()), std::move(stop.second),
                                                        orvalis::feeds::FeedTiming{.reconnect_pause = kShortPause}));
  ASSERT_TRUE(wait_for_statuses({kConnected})) << sim->output();

  ASSERT_TRUE(stop.first.send(true));
  run(join(task));  // ends by itself: nothing aborts it
  // "code=none" is a Close frame with an empty body, with no status code in it.
  EXPECT_TRUE(sim->wait_for_line(std::regex(R"(connection \d+ close frame code=none)"))) << sim->output();
  EXPECT_EQ(statuses(), (std::vector<std::string>{kConnected, kDisconnected}));
  // A requested stop must not pass through the reconnect path, although it reports the same
  // disconnected status as a loss.
  EXPECT_EQ(logs_.count(info, kReconnectLine), 0u);
}

TEST_F(LuldFeed, ASilentServerIsAFailedConnectionRetriedAfterThePause) {
  SilentServer silent;
  auto [stop_tx, stop_rx] = orvalis::async::make_watch<bool>(handle_->executor(), false);
  const auto task = TaskHandle::spawn(
      handle_->executor(),
      orvalis_gui::luld_background(handle_, "ABC", orvalis::feeds::url_with_api_key(luld_url(silent.port()), "s3cret"),
                                   std::move(stop_rx),
                                   orvalis::feeds::FeedTiming{.reconnect_pause = kShortPause, .open_limit = 300ms}));
  // The limit of 300 ms given to the task appears in the message as seconds, "0.3 s". The key is
  // masked here too.
  const std::string expected = "LULD WS connect failed (" + luld_url(silent.port(), "?api_key=***") +
                               "): WebSocket handshake: no answer within 0.3 s";
  ASSERT_TRUE(logs_.wait_for_count(warn, expected, 2)) << logs_.dump();
  // At least, not exactly: the loop keeps retrying, so a third connection may have arrived by the
  // time this is read.
  EXPECT_GE(silent.accepted(), 2);
  EXPECT_TRUE(handle_->events().empty());
  ASSERT_TRUE(stop_tx.send(true));
  run(join(task));
}

// The two places where the task can be waiting when the stop comes: in an opening handshake that
// gets no answer, or in the pause after a refused attempt.
enum class StopWhile { Connecting, Pausing };
enum class StopBy { SettingTrue, DroppingTheSender };

class LuldFeedStop : public LuldFeed, public ::testing::WithParamInterface<std::tuple<StopWhile, StopBy>> {};

TEST_P(LuldFeedStop, EndsTheTaskWithoutConnectingAgain) {
  const auto [where, how] = GetParam();
  RefusingPort refusing;
  SilentServer silent;
  // Both servers exist in every case, but the feed is pointed at just one of them: the refusing
  // port leads to the pause, the silent one to an endless handshake.
  const std::string url = luld_url(where == StopWhile::Pausing ? refusing.port() : silent.port());
  std::optional<orvalis::async::StopSender> sender;
  auto stop = orvalis::async::make_watch<bool>(handle_->executor(), false);
  // Kept in an optional so that the test can destroy the sender at a chosen moment.
  sender.emplace(std::move(stop.first));
  // The pause of one hour is far beyond the 60 s that run() allows for the join, so the test
  // passes only if the stop interrupts the pause.
  const auto task = TaskHandle::spawn(
      handle_->executor(), orvalis_gui::luld_background(handle_, "ABC", url, std::move(stop.second),
                                                        orvalis::feeds::FeedTiming{.reconnect_pause = 1h}));

  const std::string refused = "LULD WS connect failed (" + url + "): Connection refused";
  if (where == StopWhile::Pausing) {
    // The warning shows that the attempt is over and that the pause is all that lies ahead.
    ASSERT_TRUE(logs_.wait_for_count(warn, refused, 1)) << logs_.dump();
  } else {
    // The opening handshake is now waiting for an answer.
    ASSERT_TRUE(eventually([&] { return silent.accepted() == 1; }));
  }
  if (how == StopBy::SettingTrue) {
    ASSERT_TRUE(sender->send(true));
  } else {
    sender.reset();
  }
  run(join(task));

  EXPECT_TRUE(handle_->events().empty());
  // One refusal in the pausing case means no second attempt followed the stop. In the connecting
  // case the URL names the silent server, which accepts, so the count is 0.
  EXPECT_EQ(logs_.count(warn, refused), where == StopWhile::Pausing ? 1u : 0u) << logs_.dump();
}

// Two places times two ways of stopping gives four cases.
INSTANTIATE_TEST_SUITE_P(Waits, LuldFeedStop,
                         ::testing::Combine(::testing::Values(StopWhile::Connecting, StopWhile::Pausing),
                                            ::testing::Values(StopBy::SettingTrue, StopBy::DroppingTheSender)));

// What a scripted server saw on each connection, for the test thread to wait on.
class SeenByServer {
 public:
  void add(std::string text) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(text));
    }
    // Notifies after the lock is released, so the woken thread can take the mutex at once.
    changed_.notify_all();
  }
  // Returns a copy of everything seen so far, which may be more than `n` entries, or nullopt after
  // 30 s. Entries added before the call count too, since the predicate is checked before waiting.
  std::optional<std::vector<std::string>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return seen_.size() >= n; })) return std::nullopt;
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

struct UrlCase {
  const char* name;
  const char* path;
  // No key and an empty key are different cases: the first leaves the URL alone, the second still
  // adds "api_key=" with nothing after it.
  std::optional<std::string> key;
  const char* target;  // what the server is asked for
};

class LuldFeedUrl : public LuldFeed, public ::testing::WithParamInterface<UrlCase> {};

// Each connection: the requested target, the subscription and the answer to a "Ping",
// all as exact text. The feed is started as a connect with the switch on starts it.
TEST_P(LuldFeedUrl, CarriesTheKeyAndSpeaksCompactJson) {
  // Declared before the server, whose handler refers to it, so that it is destroyed after the
  // server.
  SeenByServer seen;
  TestWsServer server([&](WsSession& session) {
    if (std::string(session.request().target()).starts_with("/api/ws/l2")) {  // the market connection: kept quiet
      while (session.read().kind == ServerRead::Kind::Text) {
      }
      return;
    }
    seen.add(std::string(session.request().target()));
    // A read that yields no text still adds an entry, so the list reaches three and the comparison
    // shows which step failed instead of running into the timeout.
    seen.add(session.read_text().value_or("<no text>"));
    session.write_text(R"({"type":"Ping"})");
    seen.add(session.read_text().value_or("<no text>"));
    // Keeps the connection open until the client leaves. Returning here would end it from the
    // server's side, and the feed would reconnect and add entries again.
    for (;;) {
      const auto r = session.read();
      if (r.kind == ServerRead::Kind::Closed || r.kind == ServerRead::Kind::Failed) break;
    }
  });
  use_url(server.url(GetParam().path), GetParam().key, server.url("/api/ws/l2"));
  // Sets the flag without set_luld_enabled(), so it is the connect below that has to start the
  // feed.
  on_session([](SessionState& s) { s.values.luld_enabled = true; });

  mark_connected("ABC");
  const auto got = seen.wait_for(3);
  // Disconnects before looking at the result, so the feed is stopped while the server still exists
  // even when the wait has failed.
  on_session([](SessionState& s) { return disconnect_inner(s); });
  ASSERT_TRUE(got) << logs_.dump();
  EXPECT_EQ(*got, (std::vector<std::string>{GetParam().target, R"({"action":"subscribe","symbol":"ABC"})",
                                            R"({"action":"pong"})"}));
}

// The key is joined with "?" when the path has no query and with "&" when it has one:
// "/api/ws/luld?x=1" with key "k1" becomes "/api/ws/luld?x=1&api_key=k1".
INSTANTIATE_TEST_SUITE_P(
    Settings, LuldFeedUrl,
    ::testing::Values(UrlCase{"NoKey", "/api/ws/luld", std::nullopt, "/api/ws/luld"},
                      UrlCase{"Key", "/api/ws/luld", "k1", "/api/ws/luld?api_key=k1"},
                      UrlCase{"EmptyKey", "/api/ws/luld", "", "/api/ws/luld?api_key="},
                      UrlCase{"KeyAfterQuery", "/api/ws/luld?x=1", "k1", "/api/ws/luld?x=1&api_key=k1"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orvalis::testing
