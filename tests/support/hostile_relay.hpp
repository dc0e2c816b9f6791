// A relay that breaks the closing handshake, for the tests and the fault soak: on every
// connection it reads the subscription, sends one frame that ends the connection (a Close
// frame, or a frame the client must refuse and answer with a Close frame of its own), and
// then keeps the TCP connection open without a word: it never answers the client's Close
// frame and never closes its side. Only the client can end the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_ws_server.hpp"

namespace orvalis::testing {

enum class Hostility {
  CloseThenHold,        // a Close frame (code 1000)
  InvalidUtf8ThenHold,  // a text frame that is not UTF-8
  OversizedThenHold,    // the header of a binary frame of 4 GiB, far past what a client takes
};

inline const char* hostility_name(Hostility h) {
  switch (h) {
    case Hostility::CloseThenHold:
      return "CloseThenHold";
    case Hostility::InvalidUtf8ThenHold:
      return "InvalidUtf8ThenHold";
    case Hostility::OversizedThenHold:
      return "OversizedThenHold";
  }
  return "?";
}

// The bytes of the frame that ends each connection.
inline std::string_view hostile_frame(Hostility h) {
  using namespace std::string_view_literals;
  switch (h) {
    case Hostility::CloseThenHold:
      return "\x88\x02\x03\xE8"sv;
    case Hostility::InvalidUtf8ThenHold:
      return "\x81\x02\xC3\x28"sv;
    case Hostility::OversizedThenHold:
      return "\x82\x7F\x00\x00\x00\x01\x00\x00\x00\x00"sv;
  }
  return {};
}

class HostileRelay {
 public:
  explicit HostileRelay(Hostility mode, std::optional<TestWsServer::TlsFiles> tls = std::nullopt)
      : HostileRelay(std::vector<Hostility>{mode}, std::move(tls)) {}
  // The modes in turn: the Nth connection gets modes[N % modes.size()].
  explicit HostileRelay(std::vector<Hostility> modes, std::optional<TestWsServer::TlsFiles> tls = std::nullopt)
      : modes_(std::move(modes)), server_([this](WsSession& s) { serve(s); }, std::move(tls)) {}

  std::string url(std::string_view target = "/api/ws/l2") const { return server_.url(target); }
  const TestWsServer& server() const { return server_; }

  // Connections sent their hostile frame, and those the client has since closed.
  int hostile() const {
    std::lock_guard lock(mutex_);
    return hostile_;
  }
  int released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  // The subscriptions read, in order: each is the client's first message on a connection.
  std::vector<std::string> subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }

  // Waits until `n` connections have been sent their hostile frame; false at the deadline.
  bool wait_for_hostile(int n, std::chrono::seconds deadline = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return hostile_ >= n; });
  }
  // Waits until `n` connections have been closed by the client; false at the deadline.
  bool wait_for_released(int n, std::chrono::seconds deadline = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return released_ >= n; });
  }

 private:
  void serve(WsSession& s) {
    auto subscription = s.read_text();
    if (!subscription) return;
    {
      std::lock_guard lock(mutex_);
      subscriptions_.push_back(std::move(*subscription));
    }
    const bool sent = s.write_raw(hostile_frame(modes_[static_cast<std::size_t>(s.index()) % modes_.size()]));
    note(sent ? &hostile_ : nullptr);
    s.hold();
    note(&released_);
  }

  void note(int* counter) {
    {
      std::lock_guard lock(mutex_);
      if (counter) ++*counter;
    }
    changed_.notify_all();
  }

  const std::vector<Hostility> modes_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int hostile_ = 0;
  int released_ = 0;
  std::vector<std::string> subscriptions_;
  TestWsServer server_;  // last: its scripts use the members above until it is gone
};

}  // namespace orvalis::testing
