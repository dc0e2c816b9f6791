#include "session.hpp"

#include <boost/asio/this_coro.hpp>
#include <atomic>
#include <exception>
#include <limits>

#include "connection.hpp"
#include "replay_window.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;

// Jobs wait here while an earlier one runs. A page sends a handful of calls at a time; the
// bound only keeps a runaway sender from growing the process without end.
constexpr std::size_t kJobCapacity = 100000;

// What ends every session: its connection stops and its window leaves the replay.
asio::awaitable<void> wind_down(SessionState& s) {
  co_await disconnect_inner(s);
  co_await leave_replay(s);
}

// The loop: runs each job to its end before the next, until a job closes the session, the
// session is ended (end(): it winds down in place of the jobs still queued) or every sender
// is gone. The state holds no sender (the reporters hold the session weakly), so letting go
// of the `Session` ends the loop.
asio::awaitable<void> run_jobs(orvalis::async::Receiver<Session::Job> jobs, std::shared_ptr<SessionState> state,
                               std::shared_ptr<const std::atomic<bool>> ended) {
  while (!state->closing) {
    auto job = co_await jobs.recv();
    if (!job || ended->load()) break;
    try {
      co_await (*job)(*state);
    } catch (const std::exception& e) {
      orvalis::log::get(orvalis::log::kGui)->error("A window's job failed: {}", e.what());
    }
  }
  if (!state->closing) co_await wind_down(*state);
}

}  // namespace

ConnectionContext SessionState::next_connection() {
  ++connection_id_;
  const Preferences& preferences = workspace->preferences();
  return ConnectionContext{.app = app,
                           .report = reporter_for(connection_id_),
                           .stale_after = preferences.stale_after,
                           .recorder = workspace->recorder(),
                           .timing = workspace->feed_timing,
                           .alerts = workspace->alerts(),
                           .trade_sides = preferences.tape_colors == "side",
                           .price_ladder = price_ladder};
}

Session::Session(std::uint64_t id, AppHandlePtr app, WorkspacePtr workspace, Jobs jobs)
    : id_(id),
      app_(std::move(app)),
      workspace_(std::move(workspace)),
      executor_(app_->executor()),
      jobs_(std::move(jobs)) {}

Session::~Session() { end(); }

std::shared_ptr<Session> Session::start(AppHandlePtr app, WorkspacePtr workspace, SessionValues values) {
  auto [jobs_tx, jobs_rx] = orvalis::async::make_channel<Job>(app->executor(), kJobCapacity);
  static std::atomic<std::uint64_t> last_id{0};
  const std::uint64_t id = ++last_id;
  std::shared_ptr<Session> session(new Session(id, app, workspace, std::move(jobs_tx)));
  auto state = std::make_shared<SessionState>();
  state->session_id = id;
  state->app = app;
  state->workspace = workspace;
  state->values = std::move(values);
  state->price_ladder = std::make_shared<PriceLadderView>(workspace->preferences().dom);
  // The tasks never hold the session or its state: a report reaches the session while it
  // lasts, and nothing once it has ended.
  state->reporter_for = [weak = std::weak_ptr<Session>(session)](std::uint64_t id) -> ConnectionReporter {
    return [weak, id](ConnectionReport report) {
      const auto session = weak.lock();
      if (!session) return;
      (void)session->post([id, report = std::move(report)](SessionState& s) -> asio::awaitable<void> {
        co_await handle_report(s, id, report);
      });
    };
  };
  session->loop_.emplace(
      orvalis::async::TaskHandle::spawn(app->executor(), run_jobs(std::move(jobs_rx), std::move(state), session->ended_)));
  workspace->add_session(session);
  return session;
}

bool Session::post(Job job) { return !ended_->load() && !jobs_.try_send(std::move(job)).has_value(); }

asio::awaitable<void> Session::run(Job job) {
  auto [done_tx, done_rx] = orvalis::async::make_channel<bool>(co_await asio::this_coro::executor, 1);
  const bool queued = post([job = std::move(job), done = std::move(done_tx)](SessionState& s) mutable -> asio::awaitable<void> {
    co_await job(s);
    (void)done.try_send(true);
  });
  // Ends with the job, or when the loop drops it unrun (its sender goes with it).
  if (queued) (void)co_await done_rx.recv();
}

asio::awaitable<void> Session::close() {
  (void)post([](SessionState& s) -> asio::awaitable<void> {
    co_await wind_down(s);
    s.closing = true;
  });
  co_await loop_->join();
}

void Session::end() {
  if (ended_->exchange(true)) return;
  workspace_->remove_session(id_);
  // Out of the replay at once, not after the job the loop may be running.
  if (const auto& deck = workspace_->replay()) deck->leave(app_);
  // Wakes a loop that waits for a job; one busy with a job winds down after it.
  (void)jobs_.try_send([](SessionState&) -> asio::awaitable<void> { co_return; });
}

asio::awaitable<void> close_session(SessionPtr session) { co_await session->close(); }

}  // namespace orvalis_gui
