// The WebSocket connect facility on its own: the deadline on opening a connection, the
// keepalive of an open one, and the close the LULD feed needs, which the relay loop never
// sends.
#include "transport/ws_connection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "relay_sim_process.hpp"
#include "silent_server.hpp"
#include "subscription_harness.hpp"
#include "test_ws_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::net::connect_websocket;
using orvalis::net::WsConnection;
using orvalis::testing::kDeadline;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::SilentServer;
using namespace std::chrono_literals;
using orvalis::testing::ServerRead;
using orvalis::testing::TestWsServer;
using orvalis::testing::WsSession;

struct Closing {
  boost::system::error_code close_error;
  WsConnection::Message pending_read;
};

// Starts a read, then closes the connection while the read is still pending.
asio::awaitable<Closing> close_while_reading(std::string url) {
  auto opened = co_await connect_websocket(url);
  if (!opened.connection) throw std::runtime_error(opened.error);
  auto& ws = *opened.connection;
  (void)co_await ws.write_text("hello");
  boost::beast::flat_buffer buffer;
  auto [message, error] = co_await (ws.read(buffer) && ws.close());
  co_return Closing{error, message};
}

TEST(WsConnection, CloseSendsACloseFrameWithoutCodeOrReasonWhileAReadIsPending) {
  std::promise<ServerRead> seen;
  TestWsServer server([&](WsSession& s) {
    s.read_text();
    seen.set_value(s.read());  // answers the Close frame as it reads it
  });
  asio::thread_pool pool(2);
  auto done = asio::co_spawn(asio::make_strand(pool), close_while_reading(server.url()), asio::use_future);
  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  const auto closing = done.get();
  EXPECT_FALSE(closing.close_error) << closing.close_error.message();
  EXPECT_TRUE(closing.pending_read.error) << "the pending read ends with the connection";

  auto server_read = seen.get_future();
  ASSERT_EQ(server_read.wait_for(kDeadline), std::future_status::ready);
  const auto read = server_read.get();
  EXPECT_EQ(read.kind, ServerRead::Kind::Closed);
  EXPECT_EQ(read.close_code, boost::beast::websocket::close_code::none);
  EXPECT_EQ(read.payload, "");
}

struct SilentCase {
  const char* scheme;
  const char* stalled_step;
};

class OpeningDeadline : public ::testing::TestWithParam<SilentCase> {};

// A server that accepts and never answers holds a connection attempt only until the deadline.
TEST_P(OpeningDeadline, ASilentServerFailsTheAttemptSayingWhichStepStalled) {
  SilentServer silent;
  asio::thread_pool pool(2);
  const std::string url = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto done = asio::co_spawn(asio::make_strand(pool), connect_websocket(url, 300ms), asio::use_future);
  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready) << "the attempt outlived its deadline";
  const auto result = done.get();
  EXPECT_FALSE(result.connection);
  EXPECT_EQ(result.error, std::string(GetParam().stalled_step) + ": no answer within 0.3 s");
}

INSTANTIATE_TEST_SUITE_P(Schemes, OpeningDeadline,
                         ::testing::Values(SilentCase{"ws", "WebSocket handshake"}, SilentCase{"wss", "TLS handshake"}),
                         [](const auto& p) { return std::string(p.param.scheme); });

// A refused upgrade names the server's HTTP status, so that a wrong key reads as such in the log.
TEST(WsConnection, ARefusedHandshakeGivesTheHttpStatus) {
  RelaySimProcess sim({"--api-key", "right", "--quiet"});
  asio::thread_pool pool(2);
  const std::string base = "ws://127.0.0.1:" + std::to_string(sim.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/ws/l2?api_key=wrong", "HTTP 401 Unauthorized"},
      {"/api/ws/other?api_key=right", "HTTP 404 Not Found"},
  };
  for (const auto& [target, status] : cases) {
    auto done = asio::co_spawn(asio::make_strand(pool), connect_websocket(base + target), asio::use_future);
    ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready) << target;
    const auto result = done.get();
    EXPECT_FALSE(result.connection) << target;
    EXPECT_EQ(result.error, "WebSocket handshake: the server answered " + status) << target;
  }
}

// The kernel's view of the client's end of a loopback connection to `server_port`: which
// timer runs on it and when it fires, in clock ticks (/proc/net/tcp).
struct SocketTimer {
  int kind = -1;  // 0 none, 1 retransmit, 2 keepalive, 4 zero-window probe
  long ticks = 0;
};

std::optional<SocketTimer> client_timer(unsigned short server_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    if (state != "01") continue;  // established
    if (std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) != server_port) continue;
    const auto colon = timer.find(':');
    return SocketTimer{std::stoi(timer.substr(0, colon), nullptr, 16), std::stol(timer.substr(colon + 1), nullptr, 16)};
  }
  return std::nullopt;
}

// A link that dies silently is noticed by the kernel's probes: an idle connection has its
// keepalive timer running, due at most 10 s after the last traffic.
TEST(WsConnection, AnOpenConnectionProbesAnIdleLink) {
  std::promise<void> release;
  auto released = release.get_future().share();
  TestWsServer server([released](WsSession&) { released.wait(); });
  asio::thread_pool pool(2);
  auto opened = asio::co_spawn(asio::make_strand(pool), connect_websocket(server.url()), asio::use_future);
  ASSERT_EQ(opened.wait_for(kDeadline), std::future_status::ready);
  auto result = opened.get();
  ASSERT_TRUE(result.connection) << result.error;

  const auto timer = client_timer(server.port());
  release.set_value();
  ASSERT_TRUE(timer) << "no established connection to port " << server.port();
  EXPECT_EQ(timer->kind, 2) << "no keepalive timer on the client's socket";
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  EXPECT_GT(timer->ticks, 0);
  EXPECT_LE(timer->ticks, orvalis::net::Keepalive::kIdle.count() * ticks_per_second);
}

}  // namespace
