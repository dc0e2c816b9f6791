// The relay subscription loop against an in-process WebSocket server on 127.0.0.1.
#include "feeds/relay_feed.hpp"

#include <boost/url/parse.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostile_relay.hpp"
#include "feeds/feed_support.hpp"
#include "log_capture.hpp"
#include "silent_server.hpp"
#include "subscription_harness.hpp"
#include "test_ws_server.hpp"
#include "util/log.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::Side;
using orvalis::ibkr::ContractInfo;
using orvalis::ibkr::RtVolumeUpdate;
using orvalis::ibkr::TradeUpdate;
using orvalis::testing::Client;
using orvalis::testing::eventually;
using orvalis::testing::HostileRelay;
using orvalis::testing::Hostility;
using orvalis::testing::kDeadline;
using orvalis::testing::kPause;
using orvalis::testing::LogCapture;
using orvalis::testing::LogLine;
using orvalis::testing::ServerRead;
using orvalis::testing::Signal;
using orvalis::testing::TestWsServer;
using orvalis::testing::WsSession;
using Level = spdlog::level::level_enum;

// The exact text the client logs once the subscription has been sent. The tests compare whole
// lines with it and use its position in the log as the moment a connection is up, so a change of
// wording in the client must be made here too.
const std::string kConnected = "L2 WS connected, subscribed to AAPL";
// Matched word for word whatever pause the client was given: the tests that set a pause of one
// hour wait for this same text.
const std::string kReconnecting = "L2 WS disconnected, reconnecting in 5s...";

// Builds one depth message. The extra text goes in unquoted just before the closing brace, so it
// must start with a comma and be valid JSON members, as in ,"exchange":"ARCA". Left empty, the
// message has no exchange and the expected record holds an empty one.
std::string depth_json(int position, int operation, std::string_view side, double price, std::int64_t size,
                       std::string_view extra = "") {
  return fmt::format(R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{}{}}})",
                     position, operation, side, price, size, extra);
}

// The exchange is fixed, which is why each trade expected below carries "NSDQ".
std::string trade_json(std::string_view time, double price, std::int64_t size) {
  return fmt::format(R"({{"type":"trade","time":"{}","price":{},"size":{},"exchange":"NSDQ"}})", time, price, size);
}

// The subscribe message as the client must send it. It is compared as text, so member order and
// the absence of spaces count.
std::string subscription(std::string_view symbol) {
  return fmt::format(R"({{"action":"subscribe","symbol":"{}"}})", symbol);
}

// A URL on 127.0.0.1 where nothing listens.
std::string unreachable_url(std::string_view target) {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port. It has to be read before the acceptor is closed;
  // after the close a connection to it finds no listener.
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  return fmt::format("ws://127.0.0.1:{}{}", port, target);
}

// Keeps the log order, so index 0 is the earliest line at that level.
std::vector<LogLine> at_level(const std::vector<LogLine>& lines, Level level) {
  std::vector<LogLine> out;
  for (const auto& l : lines)
    if (l.level == level) out.push_back(l);
  return out;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Index of the first line after `from` with this level and text, or npos.
std::size_t find_line(const std::vector<LogLine>& lines, Level level, const std::string& text, std::size_t from = 0) {
  // The search includes the line at `from` itself, so a caller looking for the next occurrence
  // passes the previous index plus one.
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].level == level && lines[i].text == text) return i;
  return std::string::npos;
}

// --- connecting ----------------------------------------------------------------------------

TEST(RelaySubscription, UnreachableRelayIsRetriedAfterEachPauseWithTheKeyMasked) {
  // The capture is made before the client so that it holds the client's very first lines, which
  // are read by index below. Being declared first, it is also destroyed after the client.
  LogCapture log;
  const std::string url = unreachable_url("/api/ws/l2?api_key=S3CRET-KEY-42");
  const std::string masked = orvalis::log::mask_api_key(url);
  // The warning prefix is built from the masked URL, so this first makes sure that the masking
  // removed the key; otherwise the prefix check would accept a line that shows it.
  ASSERT_EQ(masked.find("S3CRET"), std::string::npos);
  const std::string warn_prefix = "L2 WS connect failed (" + masked + "): ";
  Client client(url);

  // Three pauses mean three complete attempts, each a warning followed by the reconnect line: at
  // least six lines, with warnings at 0, 2 and 4 and pauses at 1, 3 and 5.
  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 3));
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 6u);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& warn = lines[2 * k];
    EXPECT_EQ(warn.level, Level::warn);
    EXPECT_TRUE(starts_with(warn.text, warn_prefix)) << warn.text;
    EXPECT_GT(warn.text.size(), warn_prefix.size()) << "the connection error is missing";
    EXPECT_EQ(lines[2 * k + 1], (LogLine{Level::info, "orvalis::ws_client", kReconnecting, {}}));
    // The first attempt has no pause before it. For k = 1 the warning at index 2 is measured
    // against the reconnect line at index 1; the span also holds the attempt itself, so only a
    // lower bound can be checked.
    if (k > 0) {
      EXPECT_GE(warn.at - lines[2 * k - 1].at, kPause) << "retried before the pause ended";
    }
  }
  // Goes over the whole log, including lines of later attempts that the indexed checks above did
  // not reach.
  for (const auto& l : lines) {
    EXPECT_EQ(l.target, "orvalis::ws_client");
    EXPECT_EQ(l.text.find("S3CRET"), std::string::npos) << l.text;
  }
}

// A relay that accepts and never answers the opening handshake is a failed connection
// attempt once the deadline passes: the usual warning, the pause, and another attempt.
TEST(RelaySubscription, ASilentRelayFailsTheAttemptAtTheDeadlineAndIsRetried) {
  orvalis::testing::SilentServer silent;
  LogCapture log;
  const std::string url = fmt::format("ws://127.0.0.1:{}/api/ws/l2?api_key=S3CRET", silent.port());
  // The pause and the opening deadline are separate settings. The 300 ms given here is what the
  // expected warning reports as 0.3 s.
  Client client(url, "AAPL", 1000, orvalis::feeds::FeedTiming{.reconnect_pause = kPause, .open_limit = 300ms});

  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 2));
  // At least two rather than exactly two, because the loop goes on and a third attempt may fail
  // before the count is taken.
  EXPECT_GE(log.count(Level::warn, "L2 WS connect failed (" + orvalis::log::mask_api_key(url) +
                                       "): WebSocket handshake: no answer within 0.3 s"),
            2u);
  EXPECT_TRUE(eventually([&] { return silent.accepted() >= 2; }));
}

// A URL that can't lead to a connection, paired with a fragment of the error. Only a fragment is
// checked, so the rest of the wording is free to change.
struct UnusableUrl {
  std::string url;
  std::string error_part;  // part of the logged error text
};

class UnusableRelayUrl : public ::testing::TestWithParam<UnusableUrl> {};

// A bad URL is handled like a relay that is down: a warning, the pause and another attempt, even
// though the URL stays the same. Waiting for two warnings shows that the loop survives the first.
TEST_P(UnusableRelayUrl, FailsToConnectAndIsRetried) {
  LogCapture log;
  Client client(GetParam().url);
  // These URLs hold no key, so the log shows them as given; the empty one gives a prefix with
  // empty parentheses.
  const std::string prefix = "L2 WS connect failed (" + GetParam().url + "): ";
  ASSERT_TRUE(log.wait_until([&](const auto& ls) { return at_level(ls, Level::warn).size() >= 2; }));
  const auto lines = log.lines();
  EXPECT_TRUE(starts_with(lines[0].text, prefix)) << lines[0].text;
  EXPECT_NE(lines[0].text.find(GetParam().error_part), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[1].text, kReconnecting);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UnusableRelayUrl,
    ::testing::Values(UnusableUrl{"", "empty URL"}, UnusableUrl{"http://127.0.0.1:9/api/ws/l2", "unsupported URL scheme"},
                      UnusableUrl{"HTTPS://127.0.0.1:9/", "unsupported URL scheme"},
                      UnusableUrl{"localhost:9/api/ws/l2", "unsupported URL scheme"},
                      UnusableUrl{"ws://127.0.0.1:9/a b", "invalid URL"}, UnusableUrl{"ws:///api/ws/l2", "no host"},
                      UnusableUrl{"not a url", "invalid URL"}));

TEST(RelaySubscription, SubscribesWithTheStandardHandshakeAndResubscribesAfterServerClose) {
  LogCapture log;
  std::mutex mutex;
  std::vector<std::optional<std::string>> subscriptions;
  std::vector<WsSession::Request> requests;
  // The handler runs once for each connection, away from the test's own thread, so what it records
  // is guarded by the mutex. The connection index selects the behaviour: the first is closed after
  // its subscription, later ones are held.
  TestWsServer server([&](WsSession& s) {
    // The result is stored even when the read gave no text, so a missing subscription shows up as
    // a failed comparison below.
    auto text = s.read_text();
    {
      std::lock_guard lock(mutex);
      subscriptions.push_back(text);
      requests.push_back(s.request());
    }
    if (s.index() == 0) {
      s.close();
    } else {
      s.read();  // hold the connection until the client goes
    }
  });
  Client client(server.url("/api/ws/l2?api_key=k1&x=%20y"));

  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 2));
  const auto lines = log.lines();
  const auto first = find_line(lines, Level::info, kConnected);
  const auto pause = find_line(lines, Level::info, kReconnecting, first);
  const auto second = find_line(lines, Level::info, kConnected, first + 1);
  // A missing pause line gives npos, the largest index, so this check fails for it as well as for
  // a wrong order. The difference of 2 below then leaves room for the reconnect line alone between
  // the two connected lines.
  ASSERT_LT(pause, second);
  EXPECT_EQ(second - first, 2u) << "a server close is neither an error nor a warning";
  EXPECT_GE(lines[second].at - lines[pause].at, kPause);

  // The client logs its connected line after sending, without waiting for the server to read, so
  // the second subscription may be recorded a little after the line appears.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return subscriptions.size() == 2;
  }));
  std::lock_guard lock(mutex);
  for (const auto& sub : subscriptions) EXPECT_EQ(sub, subscription("AAPL"));
  const auto& req = requests.at(0);
  EXPECT_EQ(req.method(), boost::beast::http::verb::get);
  EXPECT_EQ(req.target(), "/api/ws/l2?api_key=k1&x=%20y");
  EXPECT_EQ(req[boost::beast::http::field::host], fmt::format("127.0.0.1:{}", server.port()));
  std::set<std::string> names;
  for (const auto& field : req) names.insert(std::string(field.name_string()));
  // The whole set of header names is compared, so an added header such as a user agent or an
  // extension offer fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}));
}

TEST(RelaySubscription, EmptyPathRequestsTheRoot) {
  std::promise<std::string> target;
  TestWsServer server([&](WsSession& s) {
    // A promise can be set only once, and a second set would throw in the handler. The index check
    // keeps a reconnect from doing that.
    if (s.index() == 0) target.set_value(std::string(s.request().target()));
    s.read();
  });
  // Built by hand so that nothing follows the port, not even a slash. An HTTP request line can't
  // carry an empty target, so the client has to supply "/".
  const auto url = fmt::format("ws://127.0.0.1:{}", server.port());
  Client client(url);
  auto fut = target.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(fut.get(), "/");
}

// One way for a connection to end without a Close frame. The two cases differ in the log: a plain
// end of stream counts as a normal disconnect, a reset as an error.
struct ConnectionEnd {
  const char* name;
  bool reset;  // reset the TCP connection; else end the stream without a Close frame
  bool error_logged;
};

class RelayConnectionEnd : public ::testing::TestWithParam<ConnectionEnd> {};

TEST_P(RelayConnectionEnd, LeadsToAPauseAndANewSubscription) {
  LogCapture log;
  std::atomic<int> subscribed{0};
  TestWsServer server([&](WsSession& s) {
    if (s.read_text() == subscription("AAPL")) ++subscribed;
    // Only the first connection is broken. Later ones are held open, so the counts of errors and
    // pauses below can't grow while they are checked.
    if (s.index() > 0) {
      s.read();
      return;
    }
    GetParam().reset ? s.reset() : s.drop();
  });
  Client client(server.url());
  // The second subscription comes after the first connection's error and pause, so their lines are
  // already in the log when it is copied. That is why exact counts can be used.
  ASSERT_TRUE(eventually([&] { return subscribed == 2; }));
  const auto lines = log.lines();
  const auto errors = at_level(lines, Level::err);
  if (GetParam().error_logged) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(starts_with(errors[0].text, "L2 WS error: ")) << errors[0].text;
    EXPECT_GT(errors[0].text.size(), std::string("L2 WS error: ").size());
  } else {
    EXPECT_TRUE(errors.empty()) << errors[0].text;
  }
  EXPECT_EQ(log.count(Level::info, kReconnecting), 1u);
}

// The last argument takes the test name from the case, so a failure reads as EndOfStream or Reset
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Ends, RelayConnectionEnd,
                         ::testing::Values(ConnectionEnd{"EndOfStream", false, false},
                                           ConnectionEnd{"Reset", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds every thread of a pool until released, so a test can change what the client will
// find on its socket before the client looks.
class PoolHold {
 public:
  // Posts one blocking task per thread and returns only once all of them are running, so from then
  // on nothing else runs on the pool. The count must equal the pool's size: with fewer a thread
  // stays free, with more the constructor waits for ever. It must not be called from one of the
  // pool's own threads.
  explicit PoolHold(asio::thread_pool& pool, int threads = 2) {
    for (int i = 0; i < threads; ++i) {
      asio::post(pool, [this] {
        std::unique_lock lock(mutex_);
        ++held_;
        cv_.notify_all();
        // The predicate covers a release that comes before the wait as well as a spurious wake-up.
        cv_.wait(lock, [&] { return released_; });
        --held_;
        // Notifies while the lock is held. The destructor can't get past its own wait until this
        // task has let go of the mutex, so the members are not destroyed under the notification.
        cv_.notify_all();
      });
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_ == threads; });
  }
  // The posted tasks use this object through a captured pointer, so it may not go until each has
  // left its wait. Releasing first makes that possible even if the test did not call release.
  ~PoolHold() {
    release();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_ == 0; });
  }
  // May be called more than once; the flag is never cleared, so a later call changes nothing.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST(RelaySubscription, FailedSubscriptionSendIsRetriedAfterThePauseWithoutReconnectLine) {
  LogCapture log;
  // Filled in only after the client exists, yet read by the server's callback, which may run
  // earlier. It is atomic so that the callback can wait for it to become non-null.
  std::atomic<Client*> client{nullptr};
  std::unique_ptr<PoolHold> hold;
  std::atomic<int> subscribed{0};
  // First connection: while the client cannot run, the server answers the opening
  // handshake and resets the connection at once, so the handshake succeeds and the
  // subscription then meets a reset connection.
  TestWsServer server(
      [&](WsSession& s) {
        if (s.index() == 0) {
          s.reset();
          // Released only after the reset, so when the client's threads run again both the
          // handshake answer and the reset are already there. Released earlier, the client could
          // send its subscription on a connection that still works.
          hold->release();
          return;
        }
        if (s.read_text() == subscription("AAPL")) ++subscribed;
        s.read();
      },
      std::nullopt,
      [&](int index) {
        // This callback runs before the opening handshake is answered. For the first connection it
        // waits for the client pointer and then blocks the pool; later connections go through
        // untouched.
        if (index != 0) return;
        eventually([&] { return client.load() != nullptr; });
        hold = std::make_unique<PoolHold>(client.load()->pool());
      });
  Client c(server.url());
  client = &c;
  // Declared after the client, so it is destroyed first. If an assertion leaves the test early,
  // the pool's threads are freed before the client's destructor needs them to end the loop.
  struct ReleaseOnExit {
    std::unique_ptr<PoolHold>& hold;
    ~ReleaseOnExit() {
      if (hold) hold->release();
    }
  } release_on_exit{hold};

  // The first connection returns before the counter, so 1 here means that the second connection
  // subscribed.
  ASSERT_TRUE(eventually([&] { return subscribed == 1; }));
  // The client logs its connected line after the send the server has just read.
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1));
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::warn);
  EXPECT_TRUE(starts_with(lines[0].text, "L2 WS subscribe send failed: ")) << lines[0].text;
  EXPECT_EQ(lines[1].text, kConnected) << "no reconnect line may follow a failed subscription";
  EXPECT_GE(lines[1].at - lines[0].at, kPause);
  EXPECT_EQ(log.count(Level::info, kReconnecting), 0u);
}

// --- delivering records ------------------------------------------------------------------

TEST(RelaySubscription, RecordsOfEachKindArriveInServerOrder) {
  // Writes all kinds interleaved in one stream. Each kind has its own channel, so the checks below
  // cover the order within a kind, not between kinds.
  TestWsServer server([](WsSession& s) {
    s.read_text();
    s.write_text(depth_json(1, 0, "bid", 10.0, 100, R"(,"exchange":"ARCA")"));
    s.write_text(trade_json("09:30:00", 10.05, 5));
    s.write_text(R"({"type":"snapshot","asks":[{"position":0,"price":10.1,"size":50,"exchange":"IEX"}],)"
                 R"("bids":[{"position":0,"price":10.0,"size":100},{"position":1,"price":9.9,"size":7}]})");
    s.write_text(R"({"type":"rt_volume","total_volume":1000,"vwap":10.01})");
    s.write_text(R"({"type":"contract_info","long_name":"Apple Inc","industry":"Technology","category":"Computers"})");
    s.write_text(depth_json(2, 2, "ask", 10.2, 0));
    s.write_text(trade_json("09:30:01", 10.06, 7));
    s.write_text(R"({"type":"rt_volume","total_volume":1007,"vwap":10.02})");
    s.read();
  });
  Client client(server.url());
  // A snapshot becomes one insert per level, bids before asks even though the message lists the
  // asks first. Its three levels stand between the two single depth messages: bid 0, bid 1, ask 0.
  // Levels without an exchange get an empty one.
  const std::vector<DepthUpdate> depth = {
      {1, DepthOperation::Insert, Side::Bid, 10.0, 100, "ARCA"}, {0, DepthOperation::Insert, Side::Bid, 10.0, 100, ""},
      {1, DepthOperation::Insert, Side::Bid, 9.9, 7, ""},         {0, DepthOperation::Insert, Side::Ask, 10.1, 50, "IEX"},
      {2, DepthOperation::Delete, Side::Ask, 10.2, 0, ""}};
  // The helper passes over the connection marks that share this channel, so only updates are
  // compared here.
  for (const auto& expected : depth) EXPECT_EQ(client.next_depth(), expected);
  EXPECT_EQ(client.next_trade(), (TradeUpdate{"09:30:00", 10.05, 5, "NSDQ"}));
  EXPECT_EQ(client.next_trade(), (TradeUpdate{"09:30:01", 10.06, 7, "NSDQ"}));
  // The volume arrives as the integer 1000 and is held as a floating-point number.
  EXPECT_EQ(client.next(*client.volume), (RtVolumeUpdate{1000.0, 10.01}));
  EXPECT_EQ(client.next(*client.volume), (RtVolumeUpdate{1007.0, 10.02}));
  EXPECT_EQ(client.next(*client.info), ContractInfo(std::make_tuple("Apple Inc", "Technology", "Computers")));
}

// Each connection's depth and trade records follow a mark of their connection, so that
// the depth task can start the next connection's book empty and the trade task tell which
// book a trade may meet; nothing is reordered around the marks.
TEST(RelaySubscription, EachConnectionIsMarkedOnTheDepthAndTradeChannelsBeforeItsRecords) {
  TestWsServer server([](WsSession& s) {
    s.read_text();
    // The connection index goes into the position, price and time, so each record shows which
    // connection it came from: the second one gives position 1 at 11.0 and the trade "t1".
    const int n = s.index();
    s.write_text(depth_json(n, 0, "bid", 10.0 + n, 100));
    s.write_text(trade_json("t" + std::to_string(n), 10.0 + n, 1));
    if (n > 0) {
      s.read();
      return;
    }
    s.write_text(R"({"type":"snapshot","bids":[{"position":5,"price":9.0,"size":1}],"asks":[]})");
    s.close();
  });
  Client client(server.url());
  using orvalis::ws_client::DepthRecord;
  using orvalis::ws_client::NewConnection;
  using orvalis::ws_client::TradeRecord;
  // Read straight from the channel, so the marks are visible. The first connection gets a mark
  // too, and the snapshot level at position 5 stays ahead of the second mark although the
  // connection closed right after it.
  const std::vector<DepthRecord> depth = {NewConnection{},
                                          DepthUpdate{0, DepthOperation::Insert, Side::Bid, 10.0, 100, ""},
                                          DepthUpdate{5, DepthOperation::Insert, Side::Bid, 9.0, 1, ""},
                                          NewConnection{},
                                          DepthUpdate{1, DepthOperation::Insert, Side::Bid, 11.0, 100, ""}};
  for (std::size_t i = 0; i < depth.size(); ++i) EXPECT_EQ(client.next(*client.depth), depth[i]) << "depth " << i;
  const std::vector<TradeRecord> trades = {NewConnection{}, TradeUpdate{"t0", 10.0, 1, "NSDQ"}, NewConnection{},
                                           TradeUpdate{"t1", 11.0, 1, "NSDQ"}};
  for (std::size_t i = 0; i < trades.size(); ++i) EXPECT_EQ(client.next(*client.trade), trades[i]) << "trade " << i;
}

// The tap hears of a link lost by no doing of ours, once per connection or attempt, before
// the pause; a stop is no lost link.
TEST(RelaySubscription, TheTapHearsOfEachLostLinkButNotOfTheStop) {
  LogCapture log;
  TestWsServer server([](WsSession& s) {
    s.read_text();
    if (s.index() == 0) {
      s.close();
    } else {
      s.read();
    }
  });
  // One shared counter serves both clients, as both are given the same tap. It is atomic because
  // the tap is called from the client's threads while the test reads it.
  auto lost = std::make_shared<std::atomic<int>>(0);
  orvalis::feeds::FrameTap tap;
  tap.lost = [lost] { ++*lost; };
  Client client(server.url(), "AAPL", 1000, orvalis::testing::kTiming, false, tap);
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 2));
  // The second connected line comes after the first connection's loss was reported, so the count
  // is settled at 1 while the second connection is held.
  EXPECT_EQ(lost->load(), 1);
  client.stop();
  ASSERT_TRUE(client.ended());
  EXPECT_EQ(lost->load(), 1);

  Client unreachable(unreachable_url("/api/ws/l2"), "AAPL", 1000, orvalis::testing::kTiming, false, tap);
  // The log already holds one reconnect line from the first client. Three in all therefore mean
  // two failed attempts here, and the counter goes from 1 to 3.
  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 3));
  EXPECT_GE(lost->load(), 3) << "each failed attempt is a lost link";
}

TEST(RelaySubscription, StatusAndUnknownMessagesAreLoggedAtDebugAndTheRestIgnored) {
  LogCapture log;
  TestWsServer server([](WsSession& s) {
    s.read_text();
    s.write_text(R"({"type":"Status","connected":true})");
    s.write_text(R"({"type":"weird","n":1})");
    // Type names are matched with their case: lower-case "ping" is unknown, while "Ping" gets an
    // answer.
    s.write_text(R"({"type":"ping"})");
    s.write_text(R"([1,2])");
    s.write_text(R"({"no_type":1})");
    s.write_text(R"({"type":"depth",)");                            // invalid JSON
    s.write_text(depth_json(9, 0, "bid", 1.0, 0));
    s.write_binary(depth_json(8, 0, "bid", 1.0, 1));               // binary frames are ignored
    // A size of 1.5 is not a whole number, so this record is dropped, and without a log line.
    s.write_text(R"({"type":"depth","position":7,"operation":0,"side":"bid","price":1,"size":1.5})");
    s.write_text(depth_json(6, 0, "ask", 2.0, 3));
    s.read();
  });
  Client client(server.url());
  EXPECT_EQ(client.next_depth(), (DepthUpdate{9, DepthOperation::Insert, Side::Bid, 1.0, 0, ""}));
  // Position 6 directly after 9 shows that the binary record 8 and the malformed record 7 were
  // skipped. It is also the last message sent, so all the debug lines have been written before
  // they are collected.
  EXPECT_EQ(client.next_depth(), (DepthUpdate{6, DepthOperation::Insert, Side::Ask, 2.0, 3, ""}));
  const auto debug = at_level(log.lines(), Level::debug);
  std::vector<std::string> texts;
  for (const auto& l : debug) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"(L2 WS status message: {"type":"Status","connected":true})",
                       R"(L2 WS unknown message type: {"type":"weird","n":1})",
                       R"(L2 WS unknown message type: {"type":"ping"})",
                       R"(L2 WS unknown message type: [1,2])",
                       R"(L2 WS unknown message type: {"no_type":1})",
                   }));
  EXPECT_TRUE(at_level(log.lines(), Level::err).empty());
}

TEST(RelaySubscription, PingFrameAndPingMessageAreAnswered) {
  std::promise<std::pair<std::optional<std::string>, std::vector<std::string>>> answers;
  // Holds a zero byte and a byte that is not valid UTF-8, to show that the pong returns the
  // payload byte for byte. The explicit length of 6 is needed because the string would otherwise
  // end at the zero.
  const std::string payload("p\0i\xffng", 6);
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    s.ping(payload);
    s.write_text(R"({"type":"Ping"})");
    // The ping goes out first, so its pong comes in ahead of this text answer and is already
    // collected when the pongs are read on the next line.
    auto text = s.read_text();
    answers.set_value({text, s.pongs()});
    s.read();
  });
  Client client(server.url());
  auto fut = answers.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  const auto [text, pongs] = fut.get();
  EXPECT_EQ(text, R"({"action":"pong"})");
  EXPECT_EQ(pongs, std::vector<std::string>{payload});
}

TEST(RelaySubscription, FullDepthChannelStopsTheReadingOfFrames) {
  constexpr std::size_t kCapacity = 4;
  // Positions run from 0 to 19999 and serve as sequence numbers when the records are drained.
  constexpr int kMessages = 20000;
  const std::string pad(8000, 'x');  // 160 MB in all: far more than the kernel buffers hold
  std::atomic<int> written{0};
  std::atomic<WsSession*> session{nullptr};
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    session = &s;
    for (int i = 0; i < kMessages; ++i) {
      // The padding is an extra member that only makes the frame large. A failed write ends the
      // handler, so the server does not go on writing after the client has gone.
      if (!s.write_text(depth_json(i, 0, "bid", 1.0, i, R"(,"pad":")" + pad + "\""))) return;
      ++written;
    }
    s.write_text(R"({"type":"Status"})");
    s.read();
  });
  LogCapture log;
  Client client(server.url(), "AAPL", kCapacity);

  // The server finds its send buffer full: the client has stopped taking frames.
  ASSERT_TRUE(eventually([&] { return session.load() && session.load()->send_buffer_full(); }))
      << "the client kept reading";
  EXPECT_LT(written.load(), kMessages);
  // The channel stays at its capacity of 4: the loop waits with the next record instead of
  // dropping it, and reads no further frame meanwhile.
  EXPECT_TRUE(eventually([&] { return client.depth->size() == kCapacity; }));
  EXPECT_EQ(log.count(Level::debug, R"(L2 WS status message: {"type":"Status"})"), 0u);

  // Each record taken makes room, which lets the loop read on and the server write again. Matching
  // every position shows that the stall lost nothing.
  for (int i = 0; i < kMessages; ++i) {
    auto record = client.next_depth();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->position, i) << "records lost or reordered";
  }
  // The status message was sent behind all the records, so its line shows that reading went on to
  // the end.
  EXPECT_TRUE(log.wait_for_count(Level::debug, R"(L2 WS status message: {"type":"Status"})", 1));
}

// --- consumers going away ----------------------------------------------------------------

struct GoneConsumer {
  const char* name;
  std::string message;
  std::string debug_line;
};

class RelayConsumerGone : public ::testing::TestWithParam<GoneConsumer> {};

TEST_P(RelayConsumerGone, EndsTheLoopWithoutACloseFrame) {
  LogCapture log;
  Signal consumer_gone;
  std::promise<ServerRead> after_end;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    // Holds the message back until the channel is dropped. Sent earlier, it could still be
    // delivered and the loop would go on.
    if (!consumer_gone.wait()) return;
    s.write_text(GetParam().message);
    after_end.set_value(s.read());
  });
  Client client(server.url());
  // The depth channel may be dropped only once the connection is up, because the loop also checks
  // for it before an attempt and would then end without subscribing.
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1));
  const std::string name = GetParam().name;
  if (name == "Depth") client.depth.reset();
  if (name == "Trade") client.trade.reset();
  if (name == "RtVolume") client.volume.reset();
  consumer_gone.raise();

  ASSERT_TRUE(client.ended());
  auto fut = after_end.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(fut.get().kind, ServerRead::Kind::Failed) << "the client sent a Close frame";
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The debug line must be the last one: no pause or reconnect follows, which the count of one
  // accepted connection confirms.
  EXPECT_EQ(lines.back(), (LogLine{Level::debug, "orvalis::ws_client", GetParam().debug_line, {}}));
  EXPECT_EQ(server.accepted(), 1);
  // Ending released the senders: the info consumer sees its channel closed.
  EXPECT_EQ(client.next(*client.info), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, RelayConsumerGone,
    ::testing::Values(GoneConsumer{"Depth", depth_json(0, 0, "bid", 1.0, 1), "Depth receiver dropped"},
                      GoneConsumer{"Trade", trade_json("t", 1.0, 1), "Trade receiver dropped"},
                      GoneConsumer{"RtVolume", R"({"type":"rt_volume","total_volume":1,"vwap":1})",
                                   "RtVolume receiver dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelaySubscription, GoneInfoConsumerOnlyLosesContractInfo) {
  LogCapture log;
  Signal consumer_gone;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    if (!consumer_gone.wait()) return;
    for (int i = 0; i < 10; ++i) s.write_text(R"({"type":"contract_info","long_name":"A","industry":"B","category":"C"})");
    s.write_text(depth_json(5, 0, "bid", 1.0, 1));
    s.read();
  });
  Client client(server.url());
  client.info.reset();
  consumer_gone.raise();
  // The depth record was sent behind the ten contract messages, so its arrival shows that failing
  // to deliver them neither ended nor blocked the loop.
  EXPECT_EQ(client.next_depth()->position, 5);
  EXPECT_TRUE(client.running());
  EXPECT_TRUE(at_level(log.lines(), Level::debug).empty());
}

TEST(RelaySubscription, SnapshotIsCutShortSilentlyWhenTheDepthConsumerIsGone) {
  LogCapture log;
  Signal consumer_gone;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    if (!consumer_gone.wait()) return;
    // The first level fails to reach the dropped channel and the remaining levels are given up,
    // but unlike a single depth message this does not end the loop.
    s.write_text(R"({"type":"snapshot","bids":[{"position":0},{"position":1}],"asks":[{"position":0}]})");
    s.write_text(trade_json("t", 1.0, 1));
    s.write_text(depth_json(0, 0, "bid", 1.0, 1));
    s.read();
  });
  Client client(server.url());
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1));
  client.depth.reset();
  consumer_gone.raise();

  EXPECT_EQ(client.next_trade(), (TradeUpdate{"t", 1.0, 1, "NSDQ"})) << "the snapshot ended the stream";
  ASSERT_TRUE(client.ended());
  // Exactly one line, from the single depth message sent last. The snapshot's failure wrote none,
  // and the trade between the two still arrived.
  EXPECT_EQ(log.count(Level::debug, "Depth receiver dropped"), 1u);
}

// A relay that cannot be reached never delivers a depth record, so a loop whose depth
// consumer is gone would otherwise retry for ever.
TEST(RelaySubscription, GoneDepthConsumerEndsTheLoopBeforeAnyConnectionAttempt) {
  LogCapture log;
  Client client(unreachable_url("/api/ws/l2"), "AAPL", 1000, orvalis::testing::kTiming, /*drop_depth_first=*/true);
  ASSERT_TRUE(client.ended());
  const auto lines = log.lines();
  // A single line means that no connection warning came first, so the check is made before the
  // first attempt.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (LogLine{Level::debug, "orvalis::ws_client", "Depth receiver dropped", {}}));
}

TEST(RelaySubscription, GoneDepthConsumerEndsTheLoopAfterTheCurrentPause) {
  LogCapture log;
  Client client(unreachable_url("/api/ws/l2"));
  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 1));
  client.depth.reset();
  ASSERT_TRUE(client.ended());
  const auto lines = log.lines();
  EXPECT_EQ(lines.back(), (LogLine{Level::debug, "orvalis::ws_client", "Depth receiver dropped", {}}));
  // The reconnect line stands directly before the final one. A further attempt would have put a
  // warning between them.
  EXPECT_EQ(lines.end()[-2].text, kReconnecting);
}

TEST(RelaySubscription, GoneDepthConsumerEndsTheLoopInsteadOfReconnecting) {
  LogCapture log;
  Signal consumer_gone;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    // No record is sent after the consumer goes, so the loop has no failed delivery to notice. It
    // learns of the loss at the check before reconnecting, which this close brings about.
    if (consumer_gone.wait()) s.close();
  });
  Client client(server.url());
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1));
  client.depth.reset();
  consumer_gone.raise();
  ASSERT_TRUE(client.ended());
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(log.lines().back().text, "Depth receiver dropped");
}

// --- cancellation --------------------------------------------------------------------------

// --- the stop signal ----------------------------------------------------------------------

// Stopped while the relay is silent, the loop closes the connection at once with a bare
// Close frame and ends, with no line about reconnecting.
TEST(RelaySubscription, StopClosesAQuietConnectionWithACloseFrame) {
  std::promise<ServerRead> after_stop;
  Signal subscribed;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    // Raised after the subscription is read, so the stop comes while the client is only waiting
    // for frames and not during its handshake.
    subscribed.raise();
    after_stop.set_value(s.read());
  });
  LogCapture log;
  Client client(server.url());
  ASSERT_TRUE(subscribed.wait());
  client.stop();
  auto fut = after_stop.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  const ServerRead read = fut.get();
  EXPECT_EQ(read.kind, ServerRead::Kind::Closed);
  EXPECT_EQ(read.close_code, 0) << "a bare Close frame";
  ASSERT_TRUE(client.ended());
  EXPECT_EQ(log.count(Level::info, kReconnecting), 0u);
  EXPECT_EQ(server.accepted(), 1);
}

// Stopped while it waits for room in a full channel, as the consumers end with the same
// stop: the loop closes the connection itself once its send fails.
TEST(RelaySubscription, StopWhileWaitingForRoomClosesWithACloseFrame) {
  std::promise<ServerRead> after_stop;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    for (int i = 0; i < 3; ++i) s.write_text(depth_json(i, 0, "bid", 1.0, 1));
    ServerRead read = s.read();
    while (read.kind == ServerRead::Kind::Text) read = s.read();
    after_stop.set_value(read);
  });
  Client client(server.url(), "AAPL", 1);
  // With a capacity of 1 the first record fills the channel and the second makes the loop wait for
  // room.
  ASSERT_TRUE(eventually([&] { return client.depth->size() == 1; }));
  // The stop must come before the channel is dropped. The other way round, the failed send could
  // be taken for a consumer that went away, and that ends the connection without a Close frame.
  client.stop();
  client.depth.reset();  // the depth task ends on the stop
  auto fut = after_stop.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(fut.get().kind, ServerRead::Kind::Closed);
  ASSERT_TRUE(client.ended());
}

TEST(RelaySubscription, StopEndsThePauseBetweenAttempts) {
  LogCapture log;
  // With a pause of an hour the loop can't end by itself within the test, so only the stop
  // explains its end.
  Client client(unreachable_url("/"), "AAPL", 1000, orvalis::feeds::FeedTiming{.reconnect_pause = std::chrono::hours(1)});
  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 1));
  client.stop();
  EXPECT_TRUE(client.ended());
}

TEST(RelaySubscription, CancelledWhileStreaming) {
  std::promise<ServerRead> after_cancel;
  Signal subscribed;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    subscribed.raise();
    after_cancel.set_value(s.read());
  });
  {
    // Leaving this scope destroys the client, which cancels the loop instead of stopping it. The
    // server then sees a failed read: a cancellation takes no time for a Close frame, whereas a
    // stop sends one.
    Client client(server.url());
    ASSERT_TRUE(subscribed.wait());
  }  // cancels and checks that the loop ended
  auto fut = after_cancel.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(fut.get().kind, ServerRead::Kind::Failed);
}

TEST(RelaySubscription, CancelledWhileWaitingForRoomInAFullChannel) {
  TestWsServer server([](WsSession& s) {
    s.read_text();
    // Three records for a channel that holds one: the first is stored and the second keeps the
    // loop waiting inside its send, which is the point where it must be cancellable.
    for (int i = 0; i < 3; ++i) s.write_text(depth_json(i, 0, "bid", 1.0, 1));
    s.read();
  });
  LogCapture log;
  Client client(server.url(), "AAPL", 1);
  ASSERT_TRUE(eventually([&] { return client.depth->size() == 1; }));
  // The loop now waits for room for the second record; destroying the client cancels it
  // and checks that it ended.
}

TEST(RelaySubscription, CancelledDuringThePauseOrTheOpeningHandshake) {
  LogCapture log;
  {
    Client client(unreachable_url("/"), "AAPL", 1000, orvalis::feeds::FeedTiming{.reconnect_pause = std::chrono::hours(1)});
    ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 1));
  }
  Signal release;
  Signal request_read;
  // The callback holds back the answer to the opening handshake until the release, so the client
  // is cancelled while its connection attempt is unfinished.
  TestWsServer server([](WsSession&) {}, std::nullopt, [&](int) {
    request_read.raise();
    release.wait();
  });
  {
    Client client(server.url());
    ASSERT_TRUE(request_read.wait());
    // The client now waits for the answer to its opening handshake.
  }
  // Comes after the client is gone, and lets the callback return so that the server can finish.
  // Both signals are declared before the server and so outlive it.
  release.raise();
}

// The key goes into the URL percent-encoded, so whatever it holds reaches the relay as the
// one value of one parameter; a key of letters, digits, '-', '_' and '.' is sent as it is.
TEST(RelaySubscription, TheApiKeyReachesTheRelayWholeAsOneParameter) {
  struct Case {
    std::string key;
    std::string query;  // the opening request's query, as sent
  };
  // Each special character would change the query if sent as it is: "#" would cut the key to "ab"
  // as the start of a fragment, "&" would begin a second parameter named admin, and "+" is often
  // read as a space.
  const std::vector<Case> cases = {
      {"Key-0_9.z", "api_key=Key-0_9.z"},
      {"ab#cd", "api_key=ab%23cd"},
      {"ab&admin=1", "api_key=ab%26admin%3D1"},
      {"+", "api_key=%2B"},
      {"a b", "api_key=a%20b"},
  };
  for (const auto& c : cases) {
    std::promise<std::string> target;
    TestWsServer server([&](WsSession& s) {
      if (s.index() == 0) target.set_value(std::string(s.request().target()));
      s.read();
    });
    Client client(orvalis::feeds::url_with_api_key(server.url(), c.key));
    auto fut = target.get_future();
    ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready) << c.key;
    const std::string sent = fut.get();
    EXPECT_EQ(sent, "/api/ws/l2?" + c.query) << c.key;
    // The raw text was compared above; parsing it back checks the meaning. There must be exactly
    // one parameter, and its decoded value must equal the original key.
    const auto parsed = boost::urls::parse_origin_form(sent);
    ASSERT_TRUE(parsed) << sent;
    const auto params = parsed->params();
    ASSERT_EQ(params.size(), 1u) << sent;
    EXPECT_EQ((*params.begin()).key, "api_key");
    EXPECT_EQ((*params.begin()).value, c.key) << sent;
  }
}

// --- a relay that ends a connection and keeps it open -------------------------------------

// The relay sends what ends the connection (a Close frame, or a frame the client must
// refuse) and never closes its side. The client closes the socket itself once the closing
// handshake's deadline has passed, so the connection is over: the loop logs the disconnect
// and subscribes again; a stop or a cancellation while it is held ends the loop at once.
class HeldConnection : public ::testing::TestWithParam<Hostility> {};

TEST_P(HeldConnection, IsEndedByTheClientWhichLogsTheDisconnectAndSubscribesAgain) {
  LogCapture log;
  HostileRelay relay(GetParam());
  Client client(relay.url());
  // The relay misbehaves on each connection, so reaching that point twice means that the client
  // gave up the first one and subscribed again. It also makes index 1 of the subscriptions valid.
  ASSERT_TRUE(relay.wait_for_hostile(2)) << log.dump();
  ASSERT_TRUE(relay.wait_for_released(1)) << "the client left the connection open";
  ASSERT_TRUE(log.wait_for_count(Level::info, kReconnecting, 1)) << log.dump();
  EXPECT_EQ(relay.subscriptions()[1], subscription("AAPL"));
  // A refused frame is a receive error, named as such; the relay's Close frame is no error.
  const auto lines = log.lines();
  const auto reconnect_line = find_line(lines, Level::info, kReconnecting);
  // Only the lines before the first reconnect line are counted, because the second connection
  // turns hostile too and may already have logged an error of its own.
  const auto errors = at_level({lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(reconnect_line)}, Level::err);
  if (GetParam() == Hostility::CloseThenHold) {
    EXPECT_TRUE(errors.empty()) << errors[0].text;
  } else {
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_TRUE(starts_with(errors[0].text, "L2 WS error: ")) << errors[0].text;
  }
}

TEST_P(HeldConnection, AStopWhileHeldEndsTheLoopWithinSeconds) {
  LogCapture log;
  HostileRelay relay(GetParam());
  // The hour-long pause rules out a reconnect, so the loop ends through the stop whether that
  // finds it in the closing handshake or already in the pause.
  Client client(relay.url(), "AAPL", 1000, orvalis::feeds::FeedTiming{.reconnect_pause = std::chrono::hours(1)});
  ASSERT_TRUE(relay.wait_for_hostile(1)) << log.dump();
  const auto stopped = std::chrono::steady_clock::now();
  client.stop();
  ASSERT_TRUE(client.ended());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  EXPECT_TRUE(relay.wait_for_released(1));
}

TEST_P(HeldConnection, ACancellationWhileHeldEndsTheLoopAtOnce) {
  HostileRelay relay(GetParam());
  // Declared outside the inner scope so that the measured time includes the client's destructor,
  // which runs at the closing brace and does the cancelling.
  std::chrono::steady_clock::time_point cancelled;
  {
    Client client(relay.url(), "AAPL", 1000, orvalis::feeds::FeedTiming{.reconnect_pause = std::chrono::hours(1)});
    ASSERT_TRUE(relay.wait_for_hostile(1));
    cancelled = std::chrono::steady_clock::now();
  }  // cancels and checks that the loop ended
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
  // The loop's end alone does not prove that the socket was closed; the relay has to see the
  // connection go.
  EXPECT_TRUE(relay.wait_for_released(1));
}

// Covers one orderly Close frame and two frames that the client must refuse, invalid UTF-8 and an
// oversized message. Each of the three runs through all the tests of this suite.
INSTANTIATE_TEST_SUITE_P(Relays, HeldConnection,
                         ::testing::Values(Hostility::CloseThenHold, Hostility::InvalidUtf8ThenHold,
                                           Hostility::OversizedThenHold),
                         [](const auto& info) { return std::string(orvalis::testing::hostility_name(info.param)); });

}  // namespace
