// The WebSocket connect facility on its own: the close the LULD feed needs, which the
// relay loop never sends.
#include "ws_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <future>
#include <string>

#include "subscription_harness.hpp"
#include "test_ws_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using orvalis::net::connect_websocket;
using orvalis::net::WsConnection;
using orvalis::testing::kDeadline;
using orvalis::testing::ServerRead;
using orvalis::testing::TestWsServer;
using orvalis::testing::WsSession;

// Checks what a client's close puts on the wire while a read is outstanding. A coroutine opens the
// connection, writes one text, then runs a read and a close side by side and returns both results
// in this struct; the server reads the text, then the close frame, and hands it to the test
// through a promise. The waits on both futures are bounded by kDeadline.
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
  // Both operations share the connection and the joined await ends when both have finished. The
  // read is named first, so it is started first and is already waiting when the close begins; the
  // results come back in the same order.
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
  // The pool has two threads, so the strand is what keeps the read and the close from touching the
  // connection at the same time.
  auto done = asio::co_spawn(asio::make_strand(pool), close_while_reading(server.url()), asio::use_future);
  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  const auto closing = done.get();
  EXPECT_FALSE(closing.close_error) << closing.close_error.message();
  EXPECT_TRUE(closing.pending_read.error) << "the pending read ends with the connection";

  auto server_read = seen.get_future();
  ASSERT_EQ(server_read.wait_for(kDeadline), std::future_status::ready);
  const auto read = server_read.get();
  EXPECT_EQ(read.kind, ServerRead::Kind::Closed);
  // The value `none` stands for a close frame with an empty body, which is different from a normal
  // close with code 1000.
  EXPECT_EQ(read.close_code, boost::beast::websocket::close_code::none);
  EXPECT_EQ(read.payload, "");
}

}  // namespace
