// A WebSocket server on 127.0.0.1 (plain or TLS, port chosen by the system) for the relay
// client's tests. Every accepted connection runs the test's script on a thread of its
// own, speaking the server side synchronously. Destroying the server interrupts every
// script still blocked on its connection and joins them all, so a failing test never
// leaves a server behind.
#pragma once

#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalis::testing {

// What the server read from the client.
struct ServerRead {
  enum class Kind { Text, Binary, Closed, Failed };
  Kind kind = Kind::Failed;  // Closed: the client sent a Close frame; Failed: anything else
  std::string payload;    // for Closed, the reason of the client's Close frame
  std::uint16_t close_code = 0;  // for Closed, the code of the client's Close frame
  boost::system::error_code error;
};

// The server side of one accepted connection, as a script sees it.
class WsSession {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  virtual ~WsSession() = default;

  int index() const { return index_; }  // 0 for the first connection, 1 for the next...
  const Request& request() const { return request_; }  // the client's opening handshake
  const std::string& server_name() const { return server_name_; }  // TLS SNI, "" when none

  virtual ServerRead read() = 0;
  // The next message when it is a text message; nullopt for anything else.
  std::optional<std::string> read_text() {
    auto r = read();
    if (r.kind != ServerRead::Kind::Text) return std::nullopt;
    return std::move(r.payload);
  }
  virtual bool write_text(std::string_view text) = 0;
  virtual bool write_binary(std::string_view data) = 0;
  virtual bool ping(std::string_view payload) = 0;
  // Sends a Close frame and waits for the client's answer.
  virtual bool close() = 0;

  // Ends the TCP stream without a Close frame.
  void drop() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  // Resets the TCP connection. The socket is released by putting /dev/null in place of its
  // descriptor, so the descriptor number stays ours until the session is destroyed.
  void reset() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    ::linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, fd_);
      ::close(null_fd);
    }
  }
  // True when the kernel's send buffer for this connection has no room: the client is not
  // reading what was sent.
  bool send_buffer_full() const {
    std::lock_guard lock(mutex_);
    ::pollfd p{fd_, POLLOUT, 0};
    return fd_ >= 0 && ::poll(&p, 1, 0) == 0;
  }
  // Payloads of the pong frames read so far.
  std::vector<std::string> pongs() const {
    std::lock_guard lock(mutex_);
    return pongs_;
  }

 protected:
  friend class TestWsServer;

  void record_pong(std::string_view payload) {
    std::lock_guard lock(mutex_);
    pongs_.emplace_back(payload);
  }

  int index_ = 0;
  Request request_;
  std::string server_name_;
  mutable std::mutex mutex_;
  int fd_ = -1;  // stays open until the server is destroyed, so shutdown never hits a reused fd
  std::vector<std::string> pongs_;
};

namespace detail {

template <class NextLayer>
class WsSessionOf final : public WsSession {
 public:
  template <class... Args>
  explicit WsSessionOf(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  boost::beast::websocket::stream<NextLayer>& ws() { return ws_; }

  ServerRead read() override {
    ServerRead r;
    boost::beast::flat_buffer buffer;
    ws_.read(buffer, r.error);
    if (r.error) {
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

 private:
  bool write(std::string_view data, bool text) {
    boost::system::error_code ec;
    ws_.text(text);
    ws_.write(boost::asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  boost::beast::websocket::stream<NextLayer> ws_;
};

}  // namespace detail

class TestWsServer {
 public:
  using Script = std::function<void(WsSession&)>;

  struct TlsFiles {
    std::string certificate_chain;  // PEM
    std::string private_key;        // PEM
  };

  // Runs after a connection's opening request was read and before it is answered.
  using BeforeReply = std::function<void(int index)>;

  explicit TestWsServer(Script script, std::optional<TlsFiles> tls = std::nullopt,
                        BeforeReply before_reply = {})
      : script_(std::move(script)), before_reply_(std::move(before_reply)), acceptor_(ioc_) {
    using boost::asio::ip::tcp;
    if (tls) {
      tls_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      tls_->use_certificate_chain_file(tls->certificate_chain);
      tls_->use_private_key_file(tls->private_key, boost::asio::ssl::context::pem);
    }
    const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  TestWsServer(const TestWsServer&) = delete;
  TestWsServer& operator=(const TestWsServer&) = delete;

  ~TestWsServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sessions_) s->drop();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  unsigned short port() const { return port_; }

  // ws://127.0.0.1:PORT (wss:// with TLS) followed by `target`.
  std::string url(std::string_view target = "/api/ws/l2") const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }

  int accepted() const { return accepted_; }            // TCP connections accepted
  int sessions() const { return sessions_started_; }    // opening handshakes completed
  int failed_handshakes() const { return failed_handshakes_; }  // TLS or WebSocket

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      const int index = accepted_++;
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, index, s = std::move(socket)]() mutable { serve(index, std::move(s)); });
    }
  }

  void serve(int index, boost::asio::ip::tcp::socket socket) {
    namespace beast = boost::beast;
    try {
      if (tls_) {
        auto session = std::make_shared<detail::WsSessionOf<beast::ssl_stream<boost::asio::ip::tcp::socket>>>(
            std::move(socket), *tls_);
        start(index, session, beast::get_lowest_layer(session->ws()).native_handle());
        auto& tls = session->ws().next_layer();
        tls.handshake(boost::asio::ssl::stream_base::server);
        if (const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name)) {
          session->server_name_ = name;
        }
        run(*session);
      } else {
        auto session = std::make_shared<detail::WsSessionOf<boost::asio::ip::tcp::socket>>(std::move(socket));
        start(index, session, session->ws().next_layer().native_handle());
        run(*session);
      }
    } catch (const std::exception&) {
      ++failed_handshakes_;
    }
  }

  void start(int index, std::shared_ptr<WsSession> session, int fd) {
    session->index_ = index;
    session->fd_ = fd;
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(session));
  }

  template <class Session>
  void run(Session& session) {
    boost::beast::flat_buffer buffer;
    boost::beast::http::read(session.ws().next_layer(), buffer, session.request_);
    if (before_reply_) before_reply_(session.index_);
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

  Script script_;
  BeforeReply before_reply_;
  boost::asio::io_context ioc_;  // only owns the sockets: every operation here is blocking
  std::unique_ptr<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> sessions_started_{0};
  std::atomic<int> failed_handshakes_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<WsSession>> sessions_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalis::testing
