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

// The loop: runs each job to its end before the next, until a job closes the session.
// Every sender being gone cannot end it while the state it owns holds the reporters' sender
// (reporter_for), so a session ends only through close().
asio::awaitable<void> run_jobs(orvalis::async::Receiver<Session::Job> jobs, std::shared_ptr<SessionState> state) {
  while (!state->closing) {
    auto job = co_await jobs.recv();
    if (!job) break;
    try {
      co_await (*job)(*state);
    } catch (const std::exception& e) {
      orvalis::log::get(orvalis::log::kGui)->error("A window's job failed: {}", e.what());
    }
  }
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

std::shared_ptr<Session> Session::start(AppHandlePtr app, WorkspacePtr workspace, SessionValues values) {
  auto [jobs_tx, jobs_rx] = orvalis::async::make_channel<Job>(app->executor(), kJobCapacity);
  static std::atomic<std::uint64_t> last_id{0};
  const std::uint64_t id = ++last_id;
  auto state = std::make_shared<SessionState>();
  state->session_id = id;
  state->app = app;
  state->workspace = workspace;
  state->values = std::move(values);
  state->price_ladder = std::make_shared<PriceLadderView>(workspace->preferences().dom);
  // A reporter holds a sender of its own: the tasks never hold the session or its state.
  state->reporter_for = [jobs = Jobs(jobs_tx)](std::uint64_t id) -> ConnectionReporter {
    return [jobs, id](ConnectionReport report) mutable {
      (void)jobs.try_send([id, report = std::move(report)](SessionState& s) -> asio::awaitable<void> {
        co_await handle_report(s, id, report);
      });
    };
  };
  auto loop = orvalis::async::TaskHandle::spawn(app->executor(), run_jobs(std::move(jobs_rx), std::move(state)));
  std::shared_ptr<Session> session(new Session(id, app->executor(), std::move(jobs_tx), std::move(loop)));
  workspace->add_session(session);
  return session;
}

bool Session::post(Job job) { return !jobs_.try_send(std::move(job)).has_value(); }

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
    co_await disconnect_inner(s);
    co_await leave_replay(s);
    s.closing = true;
  });
  co_await loop_.join();
}

asio::awaitable<void> close_session(SessionPtr session) { co_await session->close(); }

}  // namespace orvalis_gui
