// One window's session: owns everything the window shows (its values, its running market
// connection) and runs the window's work strictly in order, one job after another, on a loop
// of its own: the page's calls, the automatic connect, what the connection's tasks report,
// changes made from elsewhere (settings saved in another window). Nothing else touches the
// session's state, so it needs no lock; the connection's tasks only report to it.
//
// A job waiting for something (a connection closing, the window answering) holds up the
// jobs after it, never the GUI thread and never the connection's tasks.
//
// The `Session` object is the handle of the loop, as a `TaskHandle` is of its task: the
// window's hooks hold it, and letting go of the last of it ends the session like end().
// Nothing the loop owns holds it, so the loop never keeps itself alive.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app_handle.hpp"
#include "async/channel.hpp"
#include "async/task_handle.hpp"
#include "connection_tape.hpp"
#include "host_values.hpp"
#include "market_connection.hpp"
#include "price_ladder_link.hpp"
#include "workspace.hpp"

namespace orvalis_gui {

// What the session's jobs work on; only the session's loop holds it.
struct SessionState {
  std::uint64_t session_id = 0;
  AppHandlePtr app;  // the window
  WorkspacePtr workspace;
  SessionValues values;
  std::optional<MarketConnection> connection;
  // The record of the trades of the latest connection (kept after it ends), none before the
  // first connect and in a replay.
  ConnectionTapePtr tape;
  // Whether the page shows the price ladder and its prices in view, for every connection.
  std::shared_ptr<PriceLadderView> price_ladder = std::make_shared<PriceLadderView>();

  // Opens the session's next market connection: a new id, and its tasks' reports routed
  // to this session, where those of a connection no longer current are ignored.
  ConnectionContext next_connection();
  bool is_current(std::uint64_t connection_id) const { return connection && connection_id == connection_id_; }

  // Set by the session: turns a report of connection `id` into a job. A reporter holds the
  // session weakly: once the session has ended its reports go nowhere.
  std::function<ConnectionReporter(std::uint64_t id)> reporter_for;
  // Set by the closing job: the loop ends after it.
  bool closing = false;

 private:
  std::uint64_t connection_id_ = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Job = std::function<boost::asio::awaitable<void>(SessionState&)>;

  // Starts the session of the window `app`, its loop running on the app's runtime, and
  // makes it known to the workspace.
  static std::shared_ptr<Session> start(AppHandlePtr app, WorkspacePtr workspace, SessionValues values);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();  // end()

  // Unique in the process.
  std::uint64_t id() const { return id_; }
  // The runtime the session's loop runs on.
  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Queues `job` after everything queued before it. Never blocks; false when the session
  // has ended (the job is dropped).
  bool post(Job job);

  // Runs `job` in order and completes when it has run (at once when the session has ended).
  boost::asio::awaitable<void> run(Job job);

  // Stops the market connection and ends the session: what was queued before still runs,
  // later jobs are refused. Completes once the loop has ended.
  boost::asio::awaitable<void> close();

  // The window is gone: the session leaves the workspace at once (no save in another
  // window, no alert, no replay reaches it from here on) and ends without anyone waiting:
  // the job running finishes, the jobs still queued are dropped unrun, the connection stops
  // and the loop lets go of what it held. Thread-safe, never blocks; once is enough, more
  // do nothing. close() still waits for the end.
  void end();

 private:
  using Jobs = orvalis::async::Sender<Job>;
  Session(std::uint64_t id, AppHandlePtr app, WorkspacePtr workspace, Jobs jobs);

  std::uint64_t id_;
  AppHandlePtr app_;
  WorkspacePtr workspace_;
  boost::asio::any_io_executor executor_;
  Jobs jobs_;
  // Set by end(); the loop reads it before each job.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<orvalis::async::TaskHandle> loop_;  // set by start(), before anyone has the session
};

using SessionPtr = std::shared_ptr<Session>;

// `session->close()`, holding the session until it has closed (for a caller that lets go of
// it meanwhile: a window that is gone).
boost::asio::awaitable<void> close_session(SessionPtr session);

}  // namespace orvalis_gui
