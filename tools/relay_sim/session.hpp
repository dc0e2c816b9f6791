// One open WebSocket connection on one endpoint. Two coroutines share it: the reader takes
// the client's messages (subscribe, pong) and logs them, and the feed plays what the
// endpoint sends for the latest subscription (generated market, LULD bands, a flood or a
// script). Only the feed writes. A new subscription on the same connection supersedes the
// running feed; the session ends when the client goes or the feed ends the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "market_generator.hpp"
#include "sim_config.hpp"
#include "wakeup.hpp"
#include "ws_connection.hpp"

namespace relay_sim {

struct Subscription {
  std::string symbol;
  std::uint64_t number = 0;      // the Nth subscription on this endpoint since start-up
  std::uint64_t generation = 0;  // the Nth subscription on this connection
};

// How a feed left the connection.
enum class FeedEnd { StayOpen, ConnectionOver };

enum class PongKind { Message, Frame };

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  Session(const SimConfig& config, SimCounters& counters, WsConnection& connection,
          std::uint64_t id, Endpoint endpoint, const net::any_io_executor& ex);

  net::awaitable<void> run();

  // --- for the feeds, while they play for a subscription ---
  std::uint64_t id() const { return id_; }
  Endpoint endpoint() const { return endpoint_; }
  const SimConfig& config() const { return config_; }
  WsConnection& connection() { return connection_; }

  // False once a newer subscription came or the connection is gone.
  bool current(const Subscription& sub) const;
  // Wait; false (early) once the subscription is no longer current.
  net::awaitable<bool> sleep_until(Clock::time_point when, const Subscription& sub);
  net::awaitable<bool> sleep_for(Clock::duration wait, const Subscription& sub);

  // Sends a generated message; false when the connection failed (logged).
  net::awaitable<bool> send(const Outgoing& message);
  net::awaitable<bool> send_text(std::string_view text);
  // Logs a failed write of the feed unless the connection is already known to be gone.
  void report_write_failure(const error_code& ec);

  enum class PongWait { Arrived, TimedOut, Superseded };
  // Waits until more pongs of `kind` have arrived than `consumed` counts, and counts one.
  net::awaitable<PongWait> wait_for_pong(PongKind kind, std::uint64_t& consumed,
                                         std::optional<Clock::duration> timeout,
                                         const Subscription& sub);
  std::uint64_t pongs(PongKind kind) const {
    return kind == PongKind::Message ? pong_messages_ : pong_frames_;
  }

  // The flood writes raw frames, which must not meet a read in progress: the reader stops
  // after the subscription that starts it, and the flood lets it go on with this.
  void resume_reading();

 private:
  net::awaitable<void> read_loop();
  net::awaitable<void> feed_loop();
  net::awaitable<FeedEnd> play(const Subscription& sub);
  void handle_text(std::string_view text);
  void subscribe(std::string_view symbol);
  void on_control_frame(websocket::frame_type kind, std::string_view payload);
  void bad_message(std::string_view reason);
  bool floods() const;

  const SimConfig& config_;
  SimCounters& counters_;
  WsConnection& connection_;
  const std::uint64_t id_;
  const Endpoint endpoint_;

  bool open_ = true;
  bool reading_paused_ = false;
  std::optional<Subscription> subscription_;
  std::uint64_t generation_ = 0;
  std::uint64_t pong_messages_ = 0;
  std::uint64_t pong_frames_ = 0;
  Wakeup feed_wake_;
  Wakeup reader_wake_;
};

}  // namespace relay_sim
