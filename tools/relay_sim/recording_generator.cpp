/*
 * Merges the generated markets and bands of several symbols into one time-ordered recording. Each
 * symbol has a window holding its generators and the times its next depth and band messages are
 * due; the main loop repeatedly picks the earliest window, writes one item and moves that time on.
 * No real clock is involved, so times are computed milliseconds from the session's start. An
 * optional drop disconnects all windows at once and restarts them with fresh generators.
 */
#include "recording_generator.hpp"

#include <memory>

#include "luld_generator.hpp"
#include "market_generator.hpp"
#include "recording/recording_format.hpp"

namespace relay_sim {
namespace {

using orvalis::recording::Feed;
namespace rec = orvalis::recording;

// Milliseconds from the drop to the new connects.
constexpr std::int64_t kReconnectPause = 500;

// One symbol's two feeds while it is connected.
struct Window {
  std::string symbol;
  std::uint64_t seed = 0;
  std::unique_ptr<MarketGenerator> market;
  std::unique_ptr<LuldGenerator> bands;
  std::vector<std::string> opening;  // sent at connect, before the stream
  // Kept fractional so that rounding does not add up: at 300 messages a second the step is 3.33
  // ms, and the time is cut to whole milliseconds only when compared or written.
  double next_l2 = 0.0;              // ms
  std::int64_t next_luld = 0;
  // Set back to -1 once the connect lines are written.
  std::int64_t connects_at = 0;
};

// The generation is added to the seed, so a reconnect starts a different market from the first
// one, yet a repeatable one.
void connect(Window& w, std::int64_t at, double rate, std::uint64_t generation) {
  w.market = std::make_unique<MarketGenerator>(w.symbol, w.seed + generation, rate);
  w.bands = std::make_unique<LuldGenerator>(w.symbol, w.seed + generation);
  w.opening.clear();
  for (auto& message : w.market->opening()) w.opening.push_back(std::move(message.payload));
  w.connects_at = at;
  w.next_l2 = static_cast<double>(at);
  w.next_luld = at;
}

}  // namespace

void write_generated_session(std::ostream& out, const GeneratedRecording& session) {
  out << rec::header_line(session.started) << '\n';
  const double interval = 1000.0 / session.rate;
  const std::int64_t end = session.seconds * 1000;
  const std::int64_t drop = session.reconnect_at_s ? *session.reconnect_at_s * 1000 : -1;
  std::vector<Window> windows;
  for (std::size_t i = 0; i < session.symbols.size(); ++i) {
    Window w;
    w.symbol = session.symbols[i];
    // Spaced seeds keep one symbol's reconnect seed (seed + 1) from equalling the next symbol's
    // first seed.
    w.seed = session.seed + i * 7919;
    connect(w, 0, session.rate, 0);
    windows.push_back(std::move(w));
  }
  bool dropped = drop < 0;
  for (;;) {
    // The earliest thing due of every window; the connects of a window come first.
    Window* next = nullptr;
    // Starting at the end with a strict comparison leaves out whatever is due at the end itself.
    // On a tie the symbol listed first wins.
    std::int64_t at = end;
    for (auto& w : windows) {
      const std::int64_t due = std::min(static_cast<std::int64_t>(w.next_l2), w.next_luld);
      if (due < at) {
        at = due;
        next = &w;
      }
    }
    // Checked before anything due at or after the drop is written. Reconnecting overwrites the
    // pending times, so those messages vanish and the earliest window must be picked again.
    if (!dropped && at >= drop) {
      for (auto& w : windows) {
        out << rec::disconnected_line(drop, Feed::L2, w.symbol) << '\n'
            << rec::disconnected_line(drop, Feed::Luld, w.symbol) << '\n';
        connect(w, drop + kReconnectPause, session.rate, 1);
      }
      dropped = true;
      continue;
    }
    if (next == nullptr || at >= end) break;
    Window& w = *next;
    if (w.connects_at >= 0) {
      out << rec::connected_line(w.connects_at, Feed::L2, w.symbol) << '\n'
          << rec::connected_line(w.connects_at, Feed::Luld, w.symbol) << '\n';
      for (const auto& text : w.opening) out << rec::frame_line(w.connects_at, Feed::L2, w.symbol, text) << '\n';
      w.opening.clear();
      w.connects_at = -1;
      // The opening takes the first depth slot; at 500 a second the stream then starts 2 ms after
      // the connect. The first band is still due at the connect time itself.
      w.next_l2 += interval;
      continue;
    }
    // When both feeds are due in the same millisecond, the band goes first.
    if (w.next_luld <= static_cast<std::int64_t>(w.next_l2)) {
      out << rec::frame_line(w.next_luld, Feed::Luld, w.symbol, w.bands->next()) << '\n';
      w.next_luld += session.luld_interval_ms;
      continue;
    }
    auto message = w.market->next();
    // A ping frame is not recorded but still uses up its slot, leaving a gap of one interval.
    if (message.kind == Outgoing::Kind::Text) {
      out << rec::frame_line(static_cast<std::int64_t>(w.next_l2), Feed::L2, w.symbol, message.payload) << '\n';
    }
    w.next_l2 += interval;
  }
  for (const auto& w : windows) {
    out << rec::disconnected_line(end, Feed::L2, w.symbol) << '\n' << rec::disconnected_line(end, Feed::Luld, w.symbol) << '\n';
  }
}

}  // namespace relay_sim
