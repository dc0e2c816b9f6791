#include "workspace.hpp"

#include <algorithm>

#include "session.hpp"

namespace orvalis_gui {

void Workspace::add_session(std::weak_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  sessions_.push_back(std::move(session));
}

std::vector<std::shared_ptr<Session>> Workspace::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> live;
  for (const auto& weak : sessions_) {
    if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  return live;
}

void Workspace::emit_to_every_window(std::function<void(AppHandle&)> emit) const {
  for (const auto& session : sessions()) {
    (void)session->post([emit](SessionState& s) -> boost::asio::awaitable<void> {
      emit(*s.app);
      co_return;
    });
  }
}

}  // namespace orvalis_gui
