// A local TCP port that accepts every connection and never says a word: no WebSocket or TLS
// handshake answer, no data. The connections stay open until the server goes.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalis::testing {

class SilentServer {
 public:
  SilentServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (stopping_) return;
        if (ec) continue;
        std::lock_guard lock(mutex_);
        clients_.push_back(std::move(socket));
        ++accepted_;
      }
    });
  }
  ~SilentServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<boost::asio::ip::tcp::socket> clients_;
  std::thread thread_;
};

}  // namespace orvalis::testing
