/*
 * Builds the workspace the windows share and passes news to them through their sessions. sessions_
 * holds weak references under mutex_; members_locked turns them into strong ones, and jobs are
 * posted to that snapshot after the lock is released. The stop of a recording sets a flag under
 * the same mutex, which add_session reads to tell a session that joins afterwards.
 */
#include "workspace.hpp"

#include <algorithm>

#include "events.hpp"
#include "session.hpp"

namespace orvalis_gui {
namespace {

boost::asio::awaitable<void> tell_recording_stopped(SessionState& s) {
  emit_event(*s.app, RecordingStatusPayload{false});
  co_return;
}

}  // namespace

std::shared_ptr<Workspace> Workspace::make(const StartupValues& start, const OpenServices& open) {
  auto workspace = std::make_shared<Workspace>(start);
  // services_ is still empty while open runs, so code it calls must not expect the accessors to
  // return a service yet.
  if (open) workspace->services_ = open(workspace);
  return workspace;
}

void Workspace::recording_stopped() {
  recording_.store(false);
  std::vector<std::shared_ptr<Session>> told;
  {
    // One lock for both: a session joins either before (and is told here) or after (and
    // is told as it joins), never both.
    std::lock_guard lock(mutex_);
    recording_stopped_ = true;
    told = members_locked(false);
  }
  for (const auto& session : told) (void)session->post(tell_recording_stopped);
}

void Workspace::add_session(std::weak_ptr<Session> session) {
  const auto joining = session.lock();
  if (!joining) return;
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    // Entries are erased only here, once their session has been destroyed.
    std::erase_if(sessions_, [](const Member& m) { return m.session.expired(); });
    sessions_.push_back(Member{joining->id(), std::move(session)});
    stopped = recording_stopped_;
  }
  if (stopped) (void)joining->post(tell_recording_stopped);
}

void Workspace::remove_session(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto& member : sessions_) {
    // Marked, not erased: running_sessions must still find it while it closes. An unknown id
    // changes nothing.
    if (member.id == id) member.left = true;
  }
}

std::vector<std::shared_ptr<Session>> Workspace::members_locked(bool with_left) const {
  std::vector<std::shared_ptr<Session>> live;
  for (const auto& member : sessions_) {
    if (member.left && !with_left) continue;
    // With A open, B left but still alive and C destroyed, with_left false gives A, and true gives
    // A and B.
    if (auto session = member.session.lock()) live.push_back(std::move(session));
  }
  return live;
}

std::vector<std::shared_ptr<Session>> Workspace::sessions() const {
  std::lock_guard lock(mutex_);
  return members_locked(false);
}

std::vector<std::shared_ptr<Session>> Workspace::running_sessions() const {
  std::lock_guard lock(mutex_);
  return members_locked(true);
}

void Workspace::emit_to_every_window(std::function<void(AppHandle&)> emit) const {
  for (const auto& session : sessions()) {
    (void)session->post([emit](SessionState& s) -> boost::asio::awaitable<void> {
      // Runs later, from the job's own copy of emit, so whatever emit captured by reference must
      // still exist then.
      emit(*s.app);
      co_return;
    });
  }
}

}  // namespace orvalis_gui
