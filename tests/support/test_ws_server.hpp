// A WebSocket server on 127.0.0.1 (plain or TLS, port chosen by the system) for the relay
// client's tests. Every accepted connection runs the test's script on a thread of its
// own, speaking the server side synchronously. Destroying the server interrupts every
// script still blocked on its connection and joins them all, so a failing test never
// leaves a server behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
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
  // Writes `bytes` as they are, past the WebSocket layer: frames of the script's own making.
  virtual bool write_raw(std::string_view bytes) = 0;
  // Keeps the connection open, reading and dropping whatever the client sends without
  // answering it, until the client closes its side or the server goes. The WebSocket layer
  // is not used again: it would answer a Close frame and end the connection.
  virtual void hold() = 0;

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
                        BeforeReply before_reply = {});
  TestWsServer(const TestWsServer&) = delete;
  TestWsServer& operator=(const TestWsServer&) = delete;
  ~TestWsServer();

  unsigned short port() const { return port_; }

  // ws://127.0.0.1:PORT (wss:// with TLS) followed by `target`.
  std::string url(std::string_view target = "/api/ws/l2") const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }

  int accepted() const { return accepted_; }            // TCP connections accepted
  int sessions() const { return sessions_started_; }    // opening handshakes completed
  int failed_handshakes() const { return failed_handshakes_; }  // TLS or WebSocket

 private:
  struct Sockets;  // the blocking acceptor and the TLS context

  void accept_loop();
  void serve(int index, int fd);
  void start(int index, std::shared_ptr<WsSession> session, int fd);
  template <class Session>
  void run(Session& session);

  Script script_;
  BeforeReply before_reply_;
  bool tls_ = false;
  std::unique_ptr<Sockets> sockets_;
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
