// The simulated relay server, run as a child process and spoken to by a plain WebSocket
// client: its generated market, seeding, API key check, script player, flood, LULD
// endpoint and its handling of bad client input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fifo.hpp"
#include "recording/recording_format.hpp"
#include "relay_sim_process.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace json = boost::json;
using tcp = net::ip::tcp;
using boost::system::error_code;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::RelaySimStart;
using namespace std::chrono_literals;

// The limit for one client operation, and also for how long the flood test waits for its flood to
// stall.
constexpr auto kWait = std::chrono::seconds(30);

// A WebSocket client with a deadline on every operation, so a broken server fails the
// test instead of hanging it.
class TestClient {
 public:
  TestClient() {
    // Beast handles control frames inside a read and doesn't return them as messages, so pings are
    // collected only while a read is running. Beast also answers each ping with a pong by itself.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
    });
  }

  // The HTTP status of the handshake answer: 101 when the upgrade was accepted.
  unsigned open(std::uint16_t port, const std::string& target) {
    error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    // No TCP connection, so there is no HTTP answer. 0 matches no real status and fails a caller's
    // comparison.
    if (ec) return 0;
    websocket::response_type response;
    // A refused upgrade ends the handshake with an error but still fills in the response, so the
    // error is dropped and the status tells a 401 or 404 from a 101.
    run([&](auto done) { ws_.async_handshake(response, "127.0.0.1", target, done); });
    return response.result_int();
  }

  void send(std::string_view text, bool binary = false) {
    // The mode sticks to the stream, so it is set for each message; otherwise a text sent after a
    // binary one would go out as binary too.
    ws_.binary(binary);
    const auto ec = run([&](auto done) { ws_.async_write(net::buffer(text), done); });
    // A fatal assertion leaves only this function. The test is marked as failed, but the caller
    // goes on with its next line.
    ASSERT_FALSE(ec) << ec.message();
  }

  void subscribe(std::string_view symbol) {
    // The symbol is pasted in without escaping, so it must not hold quotes or backslashes. The
    // tests pass plain letters.
    send(R"({"action":"subscribe","symbol":")" + std::string(symbol) + R"("})");
  }

  // The next data message, or nullopt once the connection ended (see `last_error`).
  std::optional<std::string> read() {
    // A read appends to the buffer, so without this the text of the previous message would come
    // out again in front of the new one.
    buffer_.clear();
    // Overwritten by each read, so after a nullopt it holds the reason for that end: `closed`
    // after a close handshake, `timed_out` after the deadline, or a socket error.
    last_error = run([&](auto done) { ws_.async_read(buffer_, done); });
    if (last_error) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }

  json::object read_object() {
    auto text = read();
    // For tests that expect more messages: an early end becomes an exception, which fails the test
    // with the reason. Text that isn't JSON, or isn't an object, throws on the next line.
    if (!text) throw std::runtime_error("connection ended: " + last_error.message());
    return json::parse(*text).as_object();
  }

  void close(websocket::close_reason why) {
    // The operation sends the Close frame and then waits for the server's own, discarding messages
    // still on their way. Its error is ignored; tests check the server's log instead.
    run([&](auto done) { ws_.async_close(why, done); });
  }

  // Filled in from the server's Close frame, so it has meaning only after a read ended with
  // `websocket::error::closed`.
  websocket::close_reason close_reason() const { return ws_.reason(); }

  // Bytes written as they are, past the WebSocket layer.
  void send_raw(std::string_view bytes) {
    error_code ec;
    // This writes to the socket beneath the stream, so nothing is framed or masked here. The
    // caller supplies a whole client frame, and the stream knows nothing of it.
    net::write(beast::get_lowest_layer(ws_).socket(), net::buffer(bytes), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  error_code last_error;
  std::vector<std::string> pings;

 private:
  // Makes one asynchronous operation look like a blocking call. `start` receives the completion
  // handler and begins the operation; the handler stores the error code, and an empty `result`
  // afterwards means the deadline passed first.
  template <class Start>
  error_code run(Start start) {
    std::optional<error_code> result;
    // The extra arguments are swallowed because reads and writes also pass a byte count, while
    // handshake and close pass just the error.
    start([&](error_code ec, auto&&...) { result = ec; });
    // An io_context that ran out of work stays stopped, and `run_for` would then return at once
    // without finishing the next operation.
    io_.restart();
    io_.run_for(kWait);
    if (!result) {
      // The handler still refers to the local `result`, so it must finish before this function
      // returns. Closing the socket cancels the operation, and the second run lets the cancelled
      // handler complete.
      beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();
      return net::error::timed_out;
    }
    return *result;
  }

  // Declared before the stream that uses it, so it is built first and destroyed last.
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
};

// A file that lives for one test.
struct TempFile {
  explicit TempFile(const std::string& content) {
    static std::atomic<int> counter{0};
    // The process id keeps test processes running side by side apart, and the counter keeps files
    // within one process apart.
    path = (std::filesystem::temp_directory_path() /
            ("relay_sim_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".jsonl"))
               .string();
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // a child process is started to read it.
    std::ofstream(path) << content;
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

// The parser keeps 100 as an integer but turns 100.0 into a double, so this also checks that the
// number was written without a fraction.
bool is_integer(const json::value& v) { return v.is_int64() || v.is_uint64(); }
bool is_number(const json::value& v) { return v.is_number(); }
// Accepts integers as well as doubles, since a whole price may be written as 10 rather than 10.0.
// It throws on a value that is no number.
double number(const json::value& v) { return v.to_number<double>(); }

// The rows of both sides, kept as the viewer keeps them: by position, never renumbered.
struct BookReplica {
  std::map<std::int64_t, double> bids;
  std::map<std::int64_t, double> asks;

  // Operations 0 and 1 both store the price at the position, replacing what was there. Operation 2
  // or a size of 0 removes the row. Other rows keep their positions, so removing position 1 of 0,
  // 1, 2 leaves 0 and 2.
  void apply(const json::object& level, std::int64_t operation) {
    auto& side = level.at("side").as_string() == "bid" ? bids : asks;
    const auto position = level.at("position").to_number<std::int64_t>();
    if (operation == 2 || level.at("size").to_number<std::int64_t>() == 0) {
      side.erase(position);
    } else {
      side[position] = number(level.at("price"));
    }
  }
  std::optional<double> best_bid() const {
    std::optional<double> best;
    // All rows are scanned because the map is ordered by position, not price: with 10.0 at
    // position 0 and 10.2 at position 1 the best bid is 10.2. An empty side gives nullopt.
    for (const auto& [p, price] : bids) best = best ? std::max(*best, price) : price;
    return best;
  }
  std::optional<double> best_ask() const {
    std::optional<double> best;
    // As for the bids, but the lowest price is the best ask.
    for (const auto& [p, price] : asks) best = best ? std::min(*best, price) : price;
    return best;
  }
};

// Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a fatal assertion in here ends only this
// function and the test would go on to apply a malformed message.
void expect_depth_members(const json::object& m) {
  EXPECT_TRUE(is_integer(m.at("position"))) << json::serialize(m);
  ASSERT_TRUE(is_integer(m.at("operation"))) << json::serialize(m);
  EXPECT_THAT(m.at("operation").to_number<int>(), testing::AnyOf(0, 1, 2));
  EXPECT_THAT(std::string(m.at("side").as_string()), testing::AnyOf("bid", "ask"));
  EXPECT_TRUE(is_number(m.at("price")));
  EXPECT_TRUE(is_integer(m.at("size"))) << json::serialize(m);
  // The exchange may be left out, but when present it must be a string.
  if (m.contains("exchange")) {
    EXPECT_TRUE(m.at("exchange").is_string());
  }
}

TEST(RelaySimMarket, OpensWithContractInfoAndSnapshotThenStreamsAConsistentMarket) {
  // A fixed seed makes the generated messages repeatable, so the counts checked at the end don't
  // depend on chance.
  RelaySimProcess sim({"--seed", "7", "--rate", "2000"});
  TestClient client;
  ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
  ASSERT_TRUE(sim.wait_for_line("connection 1 opened /api/ws/l2")) << sim.output();
  client.subscribe("MSFX");
  ASSERT_TRUE(sim.wait_for_line("connection 1 subscribed l2 MSFX")) << sim.output();

  const auto info = client.read_object();
  EXPECT_EQ(info.at("type"), "contract_info");
  for (const char* key : {"long_name", "industry", "category"}) {
    EXPECT_TRUE(info.at(key).is_string()) << key;
  }

  const auto snapshot = client.read_object();
  ASSERT_EQ(snapshot.at("type"), "snapshot");
  BookReplica book;
  std::set<std::string> exchanges;
  bool unnamed_row = false;
  for (const char* side : {"bids", "asks"}) {
    const auto& levels = snapshot.at(side).as_array();
    EXPECT_GE(levels.size(), 10u) << side;
    // Counts rows by price. Ten rows with only seven different prices mean that some share one,
    // which is what the size comparison after the loop looks for.
    std::map<double, int> rows_per_price;
    for (const auto& v : levels) {
      const auto& level = v.as_object();
      EXPECT_TRUE(is_integer(level.at("position")));
      EXPECT_TRUE(is_integer(level.at("size")));
      EXPECT_TRUE(is_number(level.at("price")));
      // Snapshot rows carry no operation, so each is applied as operation 0.
      book.apply(level, 0);
      ++rows_per_price[number(level.at("price"))];
      // A missing name and an empty one count alike as an unnamed row.
      if (!level.contains("exchange") || level.at("exchange").as_string().empty()) {
        unnamed_row = true;
      } else {
        exchanges.emplace(level.at("exchange").as_string());
      }
    }
    EXPECT_LT(rows_per_price.size(), levels.size()) << "several rows share a price on " << side;
  }
  EXPECT_GE(exchanges.size(), 4u);
  EXPECT_TRUE(unnamed_row) << "some rows carry no exchange name";
  ASSERT_LT(*book.best_bid(), *book.best_ask());

  std::map<std::string, int> seen;
  std::set<int> operations;
  std::set<std::string> depth_exchanges;
  std::optional<double> last_volume;
  const std::regex time_text(R"(\d\d:\d\d:\d\d\.\d\d\d)");
  // Matched against the raw text, since parsing would hide how the number was written.
  // "price":10.5, matches, while "price":1.05e1, doesn't, because a comma or brace must follow the
  // digits.
  const std::regex plain_price(R"re("price":-?\d+(\.\d+)?[,}])re");
  for (int i = 0; i < 1500; ++i) {
    const auto text = client.read();
    ASSERT_TRUE(text) << client.last_error.message();
    const auto m = json::parse(*text).as_object();
    const std::string type(m.at("type").as_string());
    ++seen[type];
    if (type == "depth") {
      ASSERT_NO_FATAL_FAILURE(expect_depth_members(m));
      EXPECT_TRUE(std::regex_search(*text, plain_price)) << *text;
      operations.insert(m.at("operation").to_number<int>());
      if (m.contains("exchange")) depth_exchanges.emplace(m.at("exchange").as_string());
      book.apply(m, m.at("operation").to_number<std::int64_t>());
      // Deletes may empty one side for a while, and a crossed book can only be judged when both
      // sides have rows.
      if (book.best_bid() && book.best_ask()) {
        ASSERT_LT(*book.best_bid(), *book.best_ask()) << "crossed after " << *text;
      }
    } else if (type == "trade") {
      EXPECT_TRUE(std::regex_match(std::string(m.at("time").as_string()), time_text)) << *text;
      EXPECT_TRUE(is_integer(m.at("size"))) << *text;
      const double price = number(m.at("price"));
      // The replica holds every depth message read so far, so this also checks the order of the
      // stream: a trade must fit the book the client knows when the trade arrives.
      EXPECT_GE(price, *book.best_bid()) << *text;
      EXPECT_LE(price, *book.best_ask()) << *text;
    } else if (type == "rt_volume") {
      const double volume = number(m.at("total_volume"));
      EXPECT_TRUE(is_number(m.at("vwap")));
      // The first rt_volume has nothing to compare with. From then on the total must grow
      // strictly, so a repeated value fails too.
      if (last_volume) {
        EXPECT_GT(volume, *last_volume);
      }
      last_volume = volume;
    } else {
      EXPECT_THAT(type, testing::AnyOf("Ping", "Status")) << *text;
    }
  }
  // Loose lower bounds on how the 1500 messages divide into types; they show that each type occurs
  // without fixing the exact mix.
  EXPECT_GT(seen["depth"], 500);
  EXPECT_GT(seen["trade"], 50);
  EXPECT_GT(seen["rt_volume"], 50);
  EXPECT_GT(seen["Ping"], 0);
  EXPECT_GT(seen["Status"], 0);
  // These are protocol frames caught by the control callback, separate from the JSON messages of
  // type "Ping" counted above.
  EXPECT_FALSE(client.pings.empty()) << "WebSocket ping frames now and then";
  EXPECT_EQ(operations, (std::set<int>{0, 1, 2}));
  EXPECT_GE(depth_exchanges.size(), 6u);
}

std::vector<std::string> first_messages(std::uint16_t port, int count) {
  TestClient client;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(client.open(port, "/api/ws/l2"), 101u);
  client.subscribe("DET");
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    auto text = client.read();
    // A connection that ends early gives a shorter list, so callers compare the size before they
    // index into it.
    if (!text) break;
    texts.push_back(std::move(*text));
  }
  return texts;
}

TEST(RelaySimMarket, TheSameSeedReplaysTheSameMarketAndAnotherSeedDiffers) {
  RelaySimProcess first({"--seed", "11", "--rate", "5000"});
  RelaySimProcess again({"--seed", "11", "--rate", "5000"});
  RelaySimProcess other({"--seed", "12", "--rate", "5000"});
  const auto a = first_messages(first.port(), 300);
  ASSERT_EQ(a.size(), 300u);
  // The texts are compared whole, so key order and number formatting must repeat as well as the
  // values.
  EXPECT_EQ(first_messages(again.port(), 300), a);
  EXPECT_EQ(first_messages(first.port(), 300), a) << "every subscription starts the same market";
  const auto b = first_messages(other.port(), 2);
  ASSERT_EQ(b.size(), 2u);
  // Index 1 is the snapshot, which follows the contract_info at index 0.
  EXPECT_NE(b[1], a[1]) << "another seed, another book";
}

TEST(RelaySimHandshake, RefusesAWrongOrMissingApiKeyAndUnknownPaths) {
  const std::string key = "s3cr3t-key";
  RelaySimProcess sim({"--api-key", key, "--quiet"});
  struct Case {
    std::string target;
    unsigned status;
    std::string log;
  };
  // The expected log lines number the connections from 1, refused ones included, so each case must
  // open exactly one connection and the order matters. The last case has the right key, so its 404
  // comes from the path alone.
  const std::vector<Case> cases = {
      {"/api/ws/l2", 401, "connection 1 refused: bad api_key"},
      {"/api/ws/l2?api_key=wrong", 401, "connection 2 refused: bad api_key"},
      {"/api/ws/luld?other=1", 401, "connection 3 refused: bad api_key"},
      {"/api/ws/l2?api_key=" + key, 101, "connection 4 opened /api/ws/l2"},
      {"/api/ws/luld?x=1&api_key=" + key, 101, "connection 5 opened /api/ws/luld"},
      {"/api/ws/other?api_key=" + key, 404, "connection 6 refused: unknown path /api/ws/other"},
  };
  for (const auto& c : cases) {
    TestClient client;
    EXPECT_EQ(client.open(sim.port(), c.target), c.status) << c.target;
    EXPECT_TRUE(sim.wait_for_line(c.log)) << c.target << "\n" << sim.output();
  }
  EXPECT_TRUE(sim.wait_for_line("connection 6 closed"));
  // Searched after the last case, so the log covers connections that sent the right key in their
  // target, both accepted and refused.
  EXPECT_EQ(sim.output().find(key), std::string::npos) << "the key never shows in the log";
}

TEST(RelaySimScript, PlaysEachLineForTheSubscriptionsItNames) {
  // Each line names in `conn` the subscription it is for. The clients below open and subscribe one
  // after another, so they are 1, 2 and 3 in that order.
  const TempFile script(
      "# first subscription: a trade, raw text, a ping frame, then a close with a code\n"
      R"({"conn": 1, "send": {"type":"trade","time":"10:00:00.000","price":10.0,"size":100}})" "\n"
      R"({"conn": 1, "send": "this is not json"})" "\n"
      R"({"conn": 1, "ping": "hello"})" "\n"
      R"({"conn": 1, "expect_pong_frame": true, "timeout_ms": 30000})" "\n"
      R"({"conn": 1, "delay_ms": 20, "close": 4001, "reason": "bye"})" "\n"
      "\n"
      R"({"conn": 2, "send": {"type":"depth","position":3,"operation":1,"side":"ask","price":10.5,"size":100.0}})" "\n"
      R"({"conn": 2, "send": {"type":"Ping"}})" "\n"
      R"({"conn": 2, "expect_pong": true})" "\n"
      R"({"conn": 2, "send": "after pong", "repeat": 2})" "\n"
      R"({"conn": 2, "drop": true})" "\n"
      R"({"conn": [3], "send": "third"})" "\n");
  RelaySimProcess sim({"--script", script.path});

  TestClient first;
  ASSERT_EQ(first.open(sim.port(), "/api/ws/l2"), 101u);
  first.subscribe("AAA");
  // Compared as text: the script's 10.0 must arrive as 10.0, not as 10 or 1.0E1, and the keys must
  // keep their order.
  EXPECT_EQ(first.read(), R"({"type":"trade","time":"10:00:00.000","price":10.0,"size":100})");
  EXPECT_EQ(first.read(), "this is not json");
  // The ping arrives during this read, and Beast's automatic pong satisfies the script's
  // `expect_pong_frame`. Only then does the script go on to the close that ends the read.
  EXPECT_EQ(first.read(), std::nullopt);
  EXPECT_EQ(first.last_error, websocket::error::closed) << first.last_error.message();
  EXPECT_EQ(first.close_reason().code, 4001);
  EXPECT_EQ(std::string(first.close_reason().reason.data(), first.close_reason().reason.size()), "bye");
  EXPECT_EQ(first.pings, std::vector<std::string>{"hello"});
  EXPECT_TRUE(sim.wait_for_line("connection 1 ws pong payload=hello")) << sim.output();
  EXPECT_TRUE(sim.wait_for_line("connection 1 server close code=4001"));

  TestClient second;
  ASSERT_EQ(second.open(sim.port(), "/api/ws/l2"), 101u);
  second.subscribe("BBB");
  EXPECT_EQ(second.read(),
            R"({"type":"depth","position":3,"operation":1,"side":"ask","price":10.5,"size":100.0})");
  EXPECT_EQ(second.read(), R"({"type":"Ping"})");
  // This is the JSON pong, an ordinary data message and not a pong frame. The script's
  // `expect_pong` holds back the next line until it comes.
  second.send(R"({"action":"pong"})");
  EXPECT_EQ(second.read(), "after pong");
  // A `repeat` of 2 means two messages in total, not one and two more.
  EXPECT_EQ(second.read(), "after pong");
  EXPECT_EQ(second.read(), std::nullopt);
  EXPECT_NE(second.last_error, websocket::error::closed) << "dropped without a close frame";
  EXPECT_TRUE(sim.wait_for_line("connection 2 pong"));

  TestClient third;
  ASSERT_EQ(third.open(sim.port(), "/api/ws/l2"), 101u);
  third.subscribe("CCC");
  EXPECT_EQ(third.read(), "third");
  // Neither a close nor a drop ends this part of the script, so the server reports that it has run
  // out of lines.
  EXPECT_TRUE(sim.wait_for_line("connection 3 script done"));
}

TEST(RelaySimScript, ABadScriptLineStopsTheStartWithItsLineNumber) {
  const TempFile script(R"({"send": "fine"})" "\n" R"({"sned": "typo"})" "\n");
  RelaySimStart start;
  // The process is expected to exit before it listens, so waiting for it to listen would fail. Its
  // error text is captured so that the checks can find it.
  start.wait_until_listening = false;
  start.capture_stderr = true;
  RelaySimProcess sim({"--script", script.path}, start);
  const auto status = sim.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_TRUE(sim.wait_for_line(script.path + ":2: unknown key \"sned\"")) << sim.output();
  // The process has already exited, so no time is allowed for the line to appear.
  EXPECT_FALSE(sim.wait_for_line("listening on", 0ms));
}

TEST(RelaySimFlood, SendsExactlyNDepthMessagesThenCloses) {
  constexpr int kFlood = 9000;  // more than one prepared cycle, and a part of one
  RelaySimProcess sim({"--flood", std::to_string(kFlood)});
  TestClient client;
  ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
  client.subscribe("FLD");
  int depth = 0;
  BookReplica book;
  // The loop ends on any failed read, the deadline included, so the checks after it are what prove
  // an orderly close with code 1000.
  while (auto text = client.read()) {
    const auto m = json::parse(*text).as_object();
    ASSERT_EQ(m.at("type"), "depth") << *text;
    ASSERT_NO_FATAL_FAILURE(expect_depth_members(m));
    book.apply(m, m.at("operation").to_number<std::int64_t>());
    if (book.best_bid() && book.best_ask()) {
      ASSERT_LT(*book.best_bid(), *book.best_ask());
    }
    ++depth;
  }
  EXPECT_EQ(client.last_error, websocket::error::closed) << client.last_error.message();
  EXPECT_EQ(client.close_reason().code, websocket::close_code::normal);
  EXPECT_EQ(depth, kFlood);
  EXPECT_TRUE(sim.wait_for_line("flood done " + std::to_string(kFlood))) << sim.output();
}

// The progress lines say how many messages the kernel took whole. A client that does not
// read fills the socket buffers and stops the flood in a write; a relay killed then has
// left exactly that many whole messages on their way, and the client reads exactly those.
TEST(RelaySimFlood, ProgressCountsTheMessagesTheKernelTookWhole) {
  constexpr std::uint64_t kFlood = 10'000'000;  // more than the socket buffers hold
  RelaySimProcess sim({"--flood", std::to_string(kFlood), "--flood-progress"});
  TestClient client;
  ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
  client.subscribe("FLD");

  // Stalled: no new line for a while once the first came.
  ASSERT_TRUE(sim.wait_for_line("connection 1 flood sent ")) << sim.output();
  const auto stalled_by = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    // The search starts after the lines already seen, so it succeeds only on a new progress line.
    // 500 ms without one counts as stalled.
    if (!sim.wait_for_line("flood sent ", 500ms, sim.lines().size())) break;
    ASSERT_LT(std::chrono::steady_clock::now(), stalled_by) << "the flood never stalled";
  }
  ::kill(sim.pid(), SIGKILL);
  sim.stop();

  const std::regex progress(R"(^connection 1 flood sent (\d+)$)");
  std::uint64_t last = 0;
  for (const auto& line : sim.lines()) {
    std::smatch match;
    if (!std::regex_match(line, match, progress)) continue;
    const auto sent = std::stoull(match[1].str());
    // Each progress line must report more than the one before, so the last one holds the highest
    // count.
    EXPECT_GT(sent, last) << line;
    last = sent;
  }
  ASSERT_GT(last, 0u);
  // A count below the total proves that the flood was stopped midway and hadn't simply finished.
  ASSERT_LT(last, kFlood);

  // The first reads of this client: until now it left everything in the socket buffers. If the
  // last line said 1200, exactly 1200 messages must come out, and a message cut off by the kill
  // makes the read fail and isn't counted.
  std::uint64_t read = 0;
  while (client.read()) ++read;
  EXPECT_EQ(read, last) << client.last_error.message();
}

TEST(RelaySimLuld, SendsBandsAndPingsAndLogsThePong) {
  RelaySimProcess sim({"--luld-interval-ms", "20"});
  TestClient client;
  ASSERT_EQ(client.open(sim.port(), "/api/ws/luld"), 101u);
  client.subscribe("LULX");
  ASSERT_TRUE(sim.wait_for_line("connection 1 subscribed luld LULX"));
  int bands = 0;
  bool pinged = false;
  // Bands and pings may come in any order, so the loop runs until it has seen five bands and at
  // least one ping.
  while (bands < 5 || !pinged) {
    const auto m = client.read_object();
    if (m.at("type") == "Ping") {
      // Only the first ping is answered, which is enough for the one log line checked below.
      if (!pinged) client.send(R"({"action":"pong"})");
      pinged = true;
      continue;
    }
    ASSERT_EQ(m.at("type"), "Luld") << json::serialize(m);
    const auto& data = m.at("data").as_object();
    EXPECT_EQ(data.at("symbol"), "LULX");
    EXPECT_TRUE(data.at("indicator").is_string());
    EXPECT_GT(number(data.at("limit_up")), number(data.at("limit_down")));
    EXPECT_GT(number(data.at("limit_down")), 0.0);
    ++bands;
  }
  EXPECT_TRUE(sim.wait_for_line("connection 1 pong")) << sim.output();
  client.close(websocket::close_reason{});  // a close frame without a status code
  EXPECT_TRUE(sim.wait_for_line("connection 1 close frame code=none")) << sim.output();
  EXPECT_TRUE(sim.wait_for_line("connection 1 closed"));
}

// A client that ends the connection (its Close frame, or a frame the server must refuse) and
// then keeps it open, never answering nor closing its side, is let go within seconds.
TEST(RelaySimInput, AClientThatEndsTheConnectionAndHoldsItIsLetGo) {
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length. Built from a plain character pointer, the views would
  // end at the first zero byte and cut the frames short.
  const std::vector<std::pair<const char*, std::string_view>> cases = {
      {"close frame", "\x88\x80\x00\x00\x00\x00"sv},              // masked, no payload
      {"invalid UTF-8", "\x81\x82\x00\x00\x00\x00\xC3\x28"sv},  // masked text
  };
  for (const auto& [name, frame] : cases) {
    RelaySimProcess sim({"--rate", "20"});
    TestClient client;
    ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
    client.subscribe("HOLD");
    ASSERT_TRUE(sim.wait_for_line("connection 1 subscribed l2 HOLD")) << sim.output();
    const auto sent = std::chrono::steady_clock::now();
    client.send_raw(frame);
    // The client neither reads nor closes its socket here, so the connection can end only from the
    // server's side.
    EXPECT_TRUE(sim.wait_for_line("connection 1 closed")) << name << "\n" << sim.output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s) << name;
  }
}

TEST(RelaySimInput, BadClientMessagesAreLoggedAndTheServerGoesOn) {
  RelaySimProcess sim({"--rate", "200"});
  {
    TestClient client;
    ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
    // Each message is paired with the log line it must cause. The last one shows that control
    // characters are logged as escapes: its newline appears as \x0a and doesn't break the log
    // line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json {", "bad message: invalid JSON"},
        {"[1,2]", "bad message: not a JSON object"},
        {R"({"symbol":"X"})", "bad message: missing action"},
        {R"({"action":7})", "bad message: missing action"},
        {R"({"action":"dance"})", "bad message: unknown action \"dance\""},
        {R"({"action":"subscribe"})", "bad message: subscribe without a symbol"},
        {R"({"action":"subscribe","symbol":5})", "bad message: subscribe without a symbol"},
        {"\x01\n{", "bad message: invalid JSON: \\x01\\x0a{"},
    };
    // All cases share one connection, so each also shows that the message before it didn't end the
    // connection.
    for (const auto& [text, log] : cases) {
      client.send(text);
      EXPECT_TRUE(sim.wait_for_line("connection 1 " + log)) << text << "\n" << sim.output();
    }
    client.send("binary", true);
    EXPECT_TRUE(sim.wait_for_line("connection 1 bad message: binary frame"));
    client.subscribe("OK");
    // After all the bad messages a proper subscription on the same connection still starts the
    // market.
    EXPECT_EQ(client.read_object().at("type"), "contract_info");
    client.close(websocket::close_code::normal);
    EXPECT_TRUE(sim.wait_for_line("connection 1 close frame code=1000"));
  }
  {
    // Not even HTTP.
    net::io_context io;
    tcp::socket raw(io);
    raw.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), sim.port()));
    net::write(raw, net::buffer(std::string("\x16\x03\x01 garbage\r\n\r\n")));
    // Even without a valid HTTP request the socket takes a connection number, here 2.
    EXPECT_TRUE(sim.wait_for_line("connection 2 closed")) << sim.output();
  }
  TestClient after;
  ASSERT_EQ(after.open(sim.port(), "/api/ws/l2"), 101u);
  after.subscribe("AFTER");
  EXPECT_EQ(after.read_object().at("type"), "contract_info");
}

// What one subscription reads of a replay: every frame up to and including `last`.
std::vector<std::string> read_until(TestClient& client, std::string_view last) {
  std::vector<std::string> frames;
  while (auto frame = client.read()) {
    frames.push_back(*frame);
    // Stops without waiting for the connection to end. If the connection ends before `last`, the
    // shorter list makes the caller's comparison fail.
    if (*frame == last) break;
  }
  return frames;
}

TEST(RelaySimReplay, ServesEachSubscriptionTheFramesRecordedForItsSymbol) {
  using namespace orvalis::recording;
  // Two windows recorded at once: their lines interleave, each naming its symbol.
  std::string file = header_line(std::chrono::system_clock::now()) + "\n";
  // The connect and disconnect lines are records of the file and must not reach a client; of the
  // AAA lines on the L2 feed only "a1" and "a-end" do.
  for (const auto& line :
       {connected_line(0, Feed::L2, "AAA"), connected_line(1, Feed::L2, "BBB"), frame_line(2, Feed::L2, "AAA", "a1"),
        frame_line(3, Feed::L2, "BBB", "b1"), connected_line(3, Feed::Luld, "AAA"), frame_line(4, Feed::Luld, "AAA", "band"),
        frame_line(5, Feed::L2, "AAA", "a-end"), disconnected_line(6, Feed::L2, "AAA"),
        frame_line(7, Feed::L2, "BBB", "b-end")}) {
    file += line + "\n";
  }
  TempFile recording(file);
  RelaySimProcess sim({"--replay", recording.path, "--speed", "0"});

  TestClient a;
  TestClient b;
  TestClient band;
  ASSERT_EQ(a.open(sim.port(), "/api/ws/l2"), 101u);
  ASSERT_EQ(b.open(sim.port(), "/api/ws/l2"), 101u);
  ASSERT_EQ(band.open(sim.port(), "/api/ws/luld"), 101u);
  // B subscribes before A although A connected first and comes first in the file, so frames must
  // be chosen by symbol and not by order of arrival.
  b.subscribe("BBB");
  a.subscribe("AAA");
  band.subscribe("AAA");
  EXPECT_EQ(read_until(a, "a-end"), (std::vector<std::string>{"a1", "a-end"}));
  EXPECT_EQ(read_until(b, "b-end"), (std::vector<std::string>{"b1", "b-end"}));
  // The same symbol on the other endpoint gets the frame of its own feed, not "a1".
  EXPECT_EQ(band.read(), "band");

  // A symbol the file never recorded gets nothing, and says so.
  TestClient other;
  ASSERT_EQ(other.open(sim.port(), "/api/ws/l2"), 101u);
  other.subscribe("CCC");
  EXPECT_TRUE(sim.wait_for_line("connection 4 replay has no frames for CCC")) << sim.output();
}

// Read as the viewer's replay reads it: a FIFO or a device is refused at once, before the
// server listens, where a plain open would wait for a writer for ever. So is a script.
TEST(RelaySimReplay, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("relay_sim_test_fifo_" + std::to_string(::getpid()));
  const orvalis::testing::Fifo fifo(dir / "recording.jsonl");
  struct Case {
    const char* option;
    std::string path;
    const char* what;
  };
  // A FIFO without a writer would block a plain open, and /dev/zero can be opened but never
  // reaches an end, so the two check different ways of getting stuck.
  for (const auto& c : {Case{"--replay", fifo.path().string(), "recording"}, Case{"--replay", "/dev/zero", "recording"},
                        Case{"--script", fifo.path().string(), "script"}}) {
    RelaySimStart start;
    start.wait_until_listening = false;
    start.capture_stderr = true;
    RelaySimProcess sim({c.option, c.path}, start);
    // The shorter limit turns a process stuck on the file into a failure instead of a long wait.
    const auto status = sim.wait_for_exit(10s);
    ASSERT_TRUE(status) << c.option << " " << c.path;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_TRUE(sim.wait_for_line(c.path + ": cannot open the " + c.what + ": not a regular file", 0ms)) << sim.output();
  }
  std::filesystem::remove_all(dir);
}

TEST(RelaySimReplay, AFileWhoseFramesNameNoSymbolIsServedWholeAsBefore) {
  using namespace orvalis::recording;
  // Written before frames named their symbol: a connect to AAA, then one to BBB.
  std::string file = header_line(std::chrono::system_clock::now()) + "\n";
  // These frame and disconnect lines leave out the symbol, so nothing in the file ties a frame to
  // one symbol.
  for (const auto& line : {connected_line(0, Feed::L2, "AAA"), frame_line(1, Feed::L2, "x"), disconnected_line(2, Feed::L2),
                           connected_line(3, Feed::L2, "BBB"), frame_line(4, Feed::L2, "end")}) {
    file += line + "\n";
  }
  TempFile recording(file);
  RelaySimProcess sim({"--replay", recording.path, "--speed", "0"});
  TestClient client;
  ASSERT_EQ(client.open(sim.port(), "/api/ws/l2"), 101u);
  // ZZZ occurs nowhere in the file, yet it gets both frames, "x" from before the reconnect and
  // "end" from after it.
  client.subscribe("ZZZ");
  EXPECT_EQ(read_until(client, "end"), (std::vector<std::string>{"x", "end"}));
}

}  // namespace
