#include "feeds.hpp"

#include "event_log.hpp"
#include "luld_generator.hpp"
#include "market_generator.hpp"

namespace relay_sim {

namespace {

using Clock = Session::Clock;

Clock::duration interval_of(double per_second) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
}

}  // namespace

net::awaitable<FeedEnd> play_market(Session& session, const Subscription& sub) {
  const auto& options = session.config().options;
  MarketGenerator market(sub.symbol, options.seed, options.rate);
  for (const auto& message : market.opening()) {
    if (!co_await session.send(message)) co_return FeedEnd::ConnectionOver;
  }
  const auto interval = interval_of(options.rate);
  auto due = Clock::now();
  for (;;) {
    due += interval;
    if (!co_await session.sleep_until(due, sub)) co_return FeedEnd::StayOpen;
    // After a stall (a slow client), go on at the set rate instead of bursting to catch up.
    const auto now = Clock::now();
    if (now - due > std::chrono::seconds(1)) due = now;
    if (!co_await session.send(market.next())) co_return FeedEnd::ConnectionOver;
  }
}

net::awaitable<FeedEnd> play_luld(Session& session, const Subscription& sub) {
  const auto& options = session.config().options;
  LuldGenerator bands(sub.symbol, options.seed);
  const auto interval = std::chrono::milliseconds(options.luld_interval_ms);
  auto due = Clock::now();
  for (;;) {
    if (!co_await session.send_text(bands.next())) co_return FeedEnd::ConnectionOver;
    due += interval;
    if (!co_await session.sleep_until(due, sub)) co_return FeedEnd::StayOpen;
  }
}

net::awaitable<FeedEnd> play_flood(Session& session, const Subscription& sub) {
  (void)sub;
  const FloodFrames& frames = *session.config().flood_frames;
  const auto& options = session.config().options;
  const std::uint64_t end = frames.stream_bytes(options.flood);
  std::uint64_t written = 0;
  std::uint64_t whole = 0;  // messages written whole so far
  error_code ec;
  while (written < end && !ec) {
    const PartialWrite wrote =
        co_await session.connection().send_prepared_some(frames.bytes_between(written, end));
    ec = wrote.ec;
    written += wrote.bytes;
    const auto now_whole = frames.whole_frames(written);
    // Written after each write and before the next, so a reader of the log that sees the
    // relay die knows what the kernel had taken whole: that line's count, or more when the
    // relay died between a write and its line.
    if (options.flood_progress && now_whole != whole) {
      log_event("connection {} flood sent {}", session.id(), now_whole);
    }
    whole = now_whole;
  }
  if (ec) {
    log_event("connection {} flood stopped after {} of {}: {}", session.id(), whole, options.flood,
              ec.message());
    session.connection().cancel();
  } else {
    log_event("flood done {}", options.flood);
    ec = co_await session.connection().send_close(1000, "");
  }
  session.resume_reading();
  co_return FeedEnd::ConnectionOver;
}

}  // namespace relay_sim
