/*
 * Accepts WebSocket connections with blocking sockets and runs the test's script on each one. The
 * accept thread numbers a connection and hands its descriptor to a thread in serve(), which wraps
 * it in a plain or TLS session, registers it with start() and lets run() answer the opening
 * handshake and call the script. One mutex guards the lists of sessions and threads, which the
 * destructor uses to break off blocked connections and join their threads. Registered sessions are
 * kept until the server goes, so the descriptors outlive the scripts.
 */
#include "test_ws_server.hpp"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace orvalis::testing {
namespace {

template <class NextLayer>
class WsSessionOf final : public WsSession {
 public:
  template <class... Args>
  explicit WsSessionOf(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  boost::beast::websocket::stream<NextLayer>& ws() { return ws_; }

  ServerRead read() override {
    ServerRead r;
    boost::beast::flat_buffer buffer;
    // Blocks until a whole message has arrived. Pings are answered and pongs reach the control
    // callback during such a read, so a script has to be reading for pongs() to grow.
    ws_.read(buffer, r.error);
    if (r.error) {
      // This error follows an exchange of Close frames; a dropped or reset connection gives a
      // different one and counts as Failed.
      if (r.error == boost::beast::websocket::error::closed) {
        r.kind = ServerRead::Kind::Closed;
        r.close_code = ws_.reason().code;
        r.payload = ws_.reason().reason.c_str();
      } else {
        r.kind = ServerRead::Kind::Failed;
      }
      return r;
    }
    r.kind = ws_.got_text() ? ServerRead::Kind::Text : ServerRead::Kind::Binary;
    r.payload = boost::beast::buffers_to_string(buffer.data());
    return r;
  }
  bool write_text(std::string_view text) override { return write(text, true); }
  bool write_binary(std::string_view data) override { return write(data, false); }
  bool ping(std::string_view payload) override {
    boost::system::error_code ec;
    ws_.ping(boost::beast::websocket::ping_data(payload.data(), payload.size()), ec);
    return !ec;
  }
  bool close() override {
    boost::system::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
    return !ec;
  }
  bool write_raw(std::string_view bytes) override {
    boost::system::error_code ec;
    boost::asio::write(ws_.next_layer(), boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void hold() override {
    char scratch[4096];
    boost::system::error_code ec;
    while (!ec) ws_.next_layer().read_some(boost::asio::buffer(scratch), ec);
  }

 private:
  bool write(std::string_view data, bool text) {
    boost::system::error_code ec;
    ws_.text(text);
    ws_.write(boost::asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  boost::beast::websocket::stream<NextLayer> ws_;
};

}  // namespace

struct TestWsServer::Sockets {
  boost::asio::io_context ioc;  // only owns the sockets: every operation here is blocking
  std::unique_ptr<boost::asio::ssl::context> tls;
  boost::asio::ip::tcp::acceptor acceptor{ioc};
};

TestWsServer::TestWsServer(Script script, std::optional<TlsFiles> tls, BeforeReply before_reply)
    : script_(std::move(script)),
      before_reply_(std::move(before_reply)),
      tls_(tls.has_value()),
      sockets_(std::make_unique<Sockets>()) {
  using boost::asio::ip::tcp;
  if (tls) {
    sockets_->tls = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    sockets_->tls->use_certificate_chain_file(tls->certificate_chain);
    sockets_->tls->use_private_key_file(tls->private_key, boost::asio::ssl::context::pem);
  }
  auto& acceptor = sockets_->acceptor;
  // Port 0 lets the system pick a free port; local_endpoint() then tells which, and port_ is set
  // before the accept thread starts.
  const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(loopback.protocol());
  acceptor.bind(loopback);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// The order matters: stopping_ is set before the accept is woken, so the loop returns instead of
// trying again, and the accept thread is joined before threads_ is taken, so no thread can be
// added afterwards.
TestWsServer::~TestWsServer() {
  stopping_ = true;
  ::shutdown(sockets_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_) s->drop();
    threads.swap(threads_);
  }
  // Joined without the lock, because a connection's thread may still need mutex_ in start().
  for (auto& t : threads) t.join();
}

void TestWsServer::accept_loop() {
  for (;;) {
    boost::asio::ip::tcp::socket socket(sockets_->ioc);
    boost::system::error_code ec;
    sockets_->acceptor.accept(socket, ec);
    // Checked before ec: accept keeps failing once the acceptor is shut down, and continuing on
    // that error would loop forever.
    if (stopping_) return;
    if (ec) continue;
    const int index = accepted_++;
    // The connection's thread takes the descriptor over; the header names no socket type.
    const int fd = socket.release(ec);
    if (ec) continue;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, index, fd] { serve(index, fd); });
  }
}

void TestWsServer::serve(int index, int fd) {
  namespace beast = boost::beast;
  using boost::asio::ip::tcp;
  try {
    tcp::socket socket(sockets_->ioc, tcp::v4(), fd);
    if (tls_) {
      auto session = std::make_shared<WsSessionOf<beast::ssl_stream<tcp::socket>>>(std::move(socket), *sockets_->tls);
      // Registered before the TLS handshake, so that drop() can also end a connection stuck in it.
      start(index, session, beast::get_lowest_layer(session->ws()).native_handle());
      auto& tls = session->ws().next_layer();
      tls.handshake(boost::asio::ssl::stream_base::server);
      if (const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        session->server_name_ = name;
      }
      run(*session);
    } else {
      auto session = std::make_shared<WsSessionOf<tcp::socket>>(std::move(socket));
      start(index, session, session->ws().next_layer().native_handle());
      run(*session);
    }
  } catch (const std::exception&) {
    // Counts failures from before the script starts; run() catches the std::exceptions of the
    // script itself.
    ++failed_handshakes_;
  }
}

void TestWsServer::start(int index, std::shared_ptr<WsSession> session, int fd) {
  session->index_ = index;
  session->fd_ = fd;
  std::lock_guard lock(mutex_);
  sessions_.push_back(std::move(session));
}

template <class Session>
void TestWsServer::run(Session& session) {
  boost::beast::flat_buffer buffer;
  // Read apart from accept(), so that before_reply_ can run, or hold the client up, before the
  // answer goes out, and so that the script can look at the request later.
  boost::beast::http::read(session.ws().next_layer(), buffer, session.request_);
  if (before_reply_) before_reply_(session.index_);
  // Throws when the request is not a valid WebSocket upgrade, which serve() counts as a failed
  // handshake.
  session.ws().accept(session.request_);
  session.ws().control_callback([&session](boost::beast::websocket::frame_type kind, std::string_view payload) {
    if (kind == boost::beast::websocket::frame_type::pong) session.record_pong(payload);
  });
  ++sessions_started_;
  if (stopping_) return;
  try {
    script_(session);
  } catch (const std::exception&) {
    // a script cut short by the server's shutdown
  }
}

}  // namespace orvalis::testing
