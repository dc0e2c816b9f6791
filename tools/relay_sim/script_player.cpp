// Scenario scripts: reproducible server behaviour for tests, one JSON object per line.
//
// A script is given with --script (played on /api/ws/l2) or --luld-script (played on
// /api/ws/luld). It starts from the top each time a client subscribes on that endpoint,
// and nothing is generated on that endpoint meanwhile. Blank lines and lines starting
// with '#' are skipped. Each line holds at most one action:
//
//   {"send": {...}}              a text frame holding that JSON value, written compactly;
//                                numbers keep their form (100.0 stays fractional)
//   {"send": "raw text"}         a text frame holding exactly that text, JSON or not
//   {"send_binary": "text"}      a binary frame
//   {"ping": "payload"}          a WebSocket ping frame (at most 125 bytes; true: empty)
//   {"close": true}              a close frame with code 1000; the connection then ends
//   {"close": 4001, "reason": "bye"}   another code, optionally with a reason
//   {"close": 0}                 a close frame without a status code
//   {"drop": true}               end the TCP connection without a close frame (FIN)
//   {"drop": "reset"}            the same with a TCP reset
//   {"hold": true}               stop here and keep the connection open
//   {"expect_pong": true}        wait for the client's {"action":"pong"} message; each pong
//                                satisfies one wait, also one that came before the line
//                                (since the subscription); "timeout_ms": n gives up after
//                                n ms, logs "connection N expect_pong timed out" and goes on
//   {"expect_pong_frame": true}  the same for a WebSocket pong frame
//   {"delay_ms": n}              only wait
//
// Modifiers, on any line: "delay_ms": n waits n ms before the action; "conn": n (or a list
// [n, m]) plays the line only for the Nth subscription on this endpoint, counted from 1 since
// the simulator started, which makes reconnect scenarios exact; "repeat": n sends a send,
// send_binary or ping line n times. Waits (delay_ms, timeout_ms) are at most kLongestWait.
// After the last line the connection stays open.
//
// Example: the first connection gets a trade and is closed, the second one a depth row.
//   {"conn": 1, "send": {"type":"trade","time":"10:00:00.000","price":10.5,"size":100}}
//   {"conn": 1, "close": true}
//   {"conn": 2, "delay_ms": 50, "send": {"type":"depth","position":0,"operation":0,
//    "side":"bid","price":10.4,"size":200}}          (on one line in a real script)
#include "script_player.hpp"

#include "event_log.hpp"

namespace relay_sim {

namespace {

using Action = ScriptStep::Action;

// Sends one frame of a send, send_binary or ping line.
net::awaitable<error_code> send_once(WsConnection& connection, const ScriptStep& step) {
  switch (step.action) {
    case Action::SendBinary: co_return co_await connection.send_binary(step.payload);
    case Action::Ping: co_return co_await connection.send_ping(step.payload);
    default: co_return co_await connection.send_text(step.payload);
  }
}

}  // namespace

net::awaitable<FeedEnd> play_script(Session& session, const Script& script,
                                    const Subscription& sub) {
  auto& connection = session.connection();
  std::uint64_t pong_messages = session.pongs(PongKind::Message);
  std::uint64_t pong_frames = session.pongs(PongKind::Frame);

  for (const auto& step : script.steps) {
    if (!step.plays_for(sub.number)) continue;
    if (step.delay.count() > 0 && !co_await session.sleep_for(step.delay, sub)) {
      co_return FeedEnd::StayOpen;
    }
    if (!session.current(sub)) co_return FeedEnd::StayOpen;

    switch (step.action) {
      case Action::Wait:
        break;
      case Action::SendText:
      case Action::SendBinary:
      case Action::Ping:
        for (std::uint64_t i = 0; i < step.repeat; ++i) {
          if (const auto ec = co_await send_once(connection, step)) {
            session.report_write_failure(ec);
            co_return FeedEnd::ConnectionOver;
          }
        }
        break;
      case Action::Close: {
        if (step.close_code == 0) {
          log_event("connection {} server close code=none", session.id());
        } else {
          log_event("connection {} server close code={}", session.id(), step.close_code);
        }
        co_await connection.send_close(step.close_code, step.payload);
        co_return FeedEnd::ConnectionOver;
      }
      case Action::Drop:
        log_event("connection {} server {}", session.id(), step.reset ? "reset" : "drop");
        connection.drop(step.reset);
        co_return FeedEnd::ConnectionOver;
      case Action::Hold:
        log_event("connection {} script holding", session.id());
        co_return FeedEnd::StayOpen;
      case Action::ExpectPong:
      case Action::ExpectPongFrame: {
        const bool frame = step.action == Action::ExpectPongFrame;
        auto& consumed = frame ? pong_frames : pong_messages;
        std::optional<Session::Clock::duration> timeout;
        if (step.timeout) timeout = *step.timeout;
        const auto outcome = co_await session.wait_for_pong(
            frame ? PongKind::Frame : PongKind::Message, consumed, timeout, sub);
        if (outcome == Session::PongWait::Superseded) co_return FeedEnd::StayOpen;
        if (outcome == Session::PongWait::TimedOut) {
          log_event("connection {} {} timed out (line {})", session.id(),
                    frame ? "expect_pong_frame" : "expect_pong", step.line);
        }
        break;
      }
    }
  }
  log_event("connection {} script done", session.id());
  co_return FeedEnd::StayOpen;
}

}  // namespace relay_sim
