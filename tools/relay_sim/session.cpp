/*
 * Runs a reader and a feed as two coroutines that meet in a few members and two wakeups. The
 * reader turns client messages into state, such as the latest subscription and the pong counts,
 * and wakes the feed; the feed loop picks a player for that subscription, and the player's waits
 * recheck the state after each wake. Nothing is locked, so the two must not run at the same time
 * on different threads. Whichever side ends first makes the other finish: the reader cancels the
 * connection, and the feed loop sets a paused reader going again.
 */
#include "session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/json/parse.hpp>

#include "event_log.hpp"
#include "feeds.hpp"
#include "replay_player.hpp"
#include "script_player.hpp"

namespace relay_sim {

using namespace boost::asio::experimental::awaitable_operators;
namespace json = boost::json;

Session::Session(const SimConfig& config, SimCounters& counters, WsConnection& connection,
                 std::uint64_t id, Endpoint endpoint, const net::any_io_executor& ex)
    : config_(config),
      counters_(counters),
      connection_(connection),
      id_(id),
      endpoint_(endpoint),
      feed_wake_(ex),
      reader_wake_(ex) {}

net::awaitable<void> Session::run() {
  // Registered before the reader starts, so no control frame arrives unseen; it captures `this`,
  // so the session must outlive the reads.
  connection_.on_control_frame(
      [this](websocket::frame_type kind, std::string_view payload) { on_control_frame(kind, payload); });
  // Completes only when both loops have returned; an exception in one cancels the other.
  co_await (read_loop() && feed_loop());
}

// An L2 script takes the place of the flood, so the reader is not paused for a subscription that a
// script will play.
bool Session::floods() const {
  return endpoint_ == Endpoint::L2 && config_.flood_frames && !config_.l2_script;
}

// The pause is checked only between messages: the subscription that sets it is handled to its end,
// and no new read starts until resume_reading().
net::awaitable<void> Session::read_loop() {
  for (;;) {
    while (reading_paused_) co_await reader_wake_.wait();
    ReadResult result = co_await connection_.read();
    if (result.ec) {
      // These are the ordinary ways a connection ends, a cancelled read included, so they are not
      // logged as failures.
      if (result.ec != websocket::error::closed && result.ec != net::error::eof &&
          result.ec != net::error::operation_aborted && result.ec != net::error::connection_reset &&
          result.ec != net::ssl::error::stream_truncated) {
        log_event("connection {} read failed: {}", id_, result.ec.message());
      }
      break;
    }
    if (!result.text) {
      bad_message("binary frame");
      continue;
    }
    handle_text(result.data);
  }
  // The client is gone (or the feed closed): stop the feed, and abort a write it may be
  // stuck in.
  open_ = false;
  // `open_` is already false, so the woken feed finds its subscription no longer current and
  // leaves.
  feed_wake_.notify();
  connection_.cancel();
}

// A message that can't be used is logged and otherwise ignored, and the connection stays open.
// Parse errors come back in `ec`, since an exception here would end the session.
void Session::handle_text(std::string_view text) {
  json::error_code ec;
  const json::value message = json::parse(text, ec);
  if (ec) return bad_message("invalid JSON: " + printable(text, 60));
  if (!message.is_object()) return bad_message("not a JSON object: " + printable(text, 60));
  const auto* action = message.as_object().if_contains("action");
  if (action == nullptr || !action->is_string()) return bad_message("missing action");
  const std::string_view name = action->as_string();
  if (name == "subscribe") {
    const auto* symbol = message.as_object().if_contains("symbol");
    if (symbol == nullptr || !symbol->is_string()) return bad_message("subscribe without a symbol");
    subscribe(symbol->as_string());
  } else if (name == "pong") {
    // Pongs are counted rather than flagged, so one that arrives before the feed waits for it is
    // still there to be consumed.
    ++pong_messages_;
    log_event("connection {} pong", id_);
    feed_wake_.notify();
  } else {
    bad_message("unknown action \"" + printable(name, 40) + "\"");
  }
}

void Session::bad_message(std::string_view reason) {
  log_event("connection {} bad message: {}", id_, reason);
}

void Session::subscribe(std::string_view symbol) {
  const auto number = counters_.next_subscription(endpoint_);
  log_event("connection {} subscribed {} {}", id_, endpoint_name(endpoint_), printable(symbol));
  // Replacing the value is what supersedes a running feed, even when the symbol is the same. If
  // two subscriptions come before the feed looks, only the later one is played, though both have
  // used up a number.
  subscription_ = Subscription{std::string(symbol), number, ++generation_};
  if (floods()) reading_paused_ = true;
  feed_wake_.notify();
}

void Session::on_control_frame(websocket::frame_type kind, std::string_view payload) {
  if (kind == websocket::frame_type::ping) {
    log_event("connection {} ws ping payload={}", id_, printable(payload));
  } else if (kind == websocket::frame_type::pong) {
    ++pong_frames_;
    log_event("connection {} ws pong payload={}", id_, printable(payload));
    feed_wake_.notify();
  } else {
    // Logged as it arrives: over TLS the read that saw it may still end with another error
    // once the closing handshake tears the connection down.
    const auto why = connection_.peer_close_reason();
    const auto code = why.code == 0 ? std::string("none") : std::to_string(why.code);
    if (why.reason.empty()) {
      log_event("connection {} close frame code={}", id_, code);
    } else {
      log_event("connection {} close frame code={} reason={}", id_, code, printable(payload));
    }
  }
}

void Session::resume_reading() {
  // Cleared before the notify, because the woken reader checks the flag again and would go back to
  // waiting.
  reading_paused_ = false;
  reader_wake_.notify();
}

net::awaitable<void> Session::feed_loop() {
  // Generations start at 1, so 0 matches none and the first subscription is played.
  std::uint64_t played = 0;
  while (open_) {
    if (!subscription_ || subscription_->generation == played) {
      co_await feed_wake_.wait();
      continue;
    }
    // A copy, since the reader may replace `subscription_` while the feed is suspended; the
    // players hold a reference to this one. If generation 2 arrives while 1 plays, the player
    // returns StayOpen and the loop, finding 2 is not `played`, starts it at once.
    const Subscription sub = *subscription_;
    played = sub.generation;
    if (co_await play(sub) == FeedEnd::ConnectionOver) break;
  }
  // A feed that ended the connection leaves the reader to notice; make sure it is reading.
  resume_reading();
}

// The order decides which source wins: replay, then the endpoint's script, then the flood, and
// last the generated feeds. Quiet therefore silences only the generated feeds.
net::awaitable<FeedEnd> Session::play(const Subscription& sub) {
  if (config_.replay) co_return co_await play_replay(*this, *config_.replay, sub);
  if (const auto& script = config_.script_for(endpoint_)) {
    co_return co_await play_script(*this, *script, sub);
  }
  if (floods()) co_return co_await play_flood(*this, sub);
  if (config_.options.quiet) co_return FeedEnd::StayOpen;
  if (endpoint_ == Endpoint::L2) co_return co_await play_market(*this, sub);
  co_return co_await play_luld(*this, sub);
}

bool Session::current(const Subscription& sub) const {
  return open_ && subscription_ && subscription_->generation == sub.generation;
}

// The wakeup also fires for pongs, so each wake checks again and waits for the rest: a pong 20 ms
// into a 50 ms sleep leaves 30 ms to go. The subscription is checked before the clock, so a
// superseded feed gets false even when its time is up.
net::awaitable<bool> Session::sleep_until(Clock::time_point when, const Subscription& sub) {
  for (;;) {
    if (!current(sub)) co_return false;
    if (Clock::now() >= when) co_return true;
    co_await feed_wake_.wait_until(when);
  }
}

net::awaitable<bool> Session::sleep_for(Clock::duration wait, const Subscription& sub) {
  co_return co_await sleep_until(Clock::now() + wait, sub);
}

void Session::report_write_failure(const error_code& ec) {
  // Once the reader has ended, it has cancelled the connection, and a write failing then is only
  // the result of that.
  if (open_) log_event("connection {} write failed: {}", id_, ec.message());
}

net::awaitable<bool> Session::send(const Outgoing& message) {
  const error_code ec = message.kind == Outgoing::Kind::PingFrame
                            ? co_await connection_.send_ping(message.payload)
                            : co_await connection_.send_text(message.payload);
  if (ec) report_write_failure(ec);
  co_return !ec;
}

net::awaitable<bool> Session::send_text(std::string_view text) {
  const error_code ec = co_await connection_.send_text(text);
  if (ec) report_write_failure(ec);
  co_return !ec;
}

// `consumed` belongs to the caller and moves up by one for each pong used: with 3 pongs arrived
// and 2 consumed it returns Arrived at once and leaves 3, and the next call waits. Arrival is
// checked before the deadline, so a pong that is there when time runs out still counts.
net::awaitable<Session::PongWait> Session::wait_for_pong(PongKind kind, std::uint64_t& consumed,
                                                         std::optional<Clock::duration> timeout,
                                                         const Subscription& sub) {
  // Without a timeout the deadline is the clock's largest value, so only a pong or the end of the
  // subscription finishes the wait.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    if (!current(sub)) co_return PongWait::Superseded;
    if (pongs(kind) > consumed) {
      ++consumed;
      co_return PongWait::Arrived;
    }
    if (Clock::now() >= deadline) co_return PongWait::TimedOut;
    co_await feed_wake_.wait_until(deadline);
  }
}

}  // namespace relay_sim
