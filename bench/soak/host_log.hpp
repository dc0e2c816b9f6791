// The host's log lines as the soak reads them: a sink installed in this process, which
// keeps what the relay subscription says with the moment it said it, and the handle's
// latest update_count at that moment.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "headless_host.hpp"

namespace orvalis::soak {

using Clock = std::chrono::steady_clock;

enum class LineKind { Connected, ConnectFailed, SubscribeFailed, PauseStarts, StreamError, Other };

struct HostLine {
  LineKind kind;
  Clock::time_point at;
  std::string text;
  std::uint64_t update_count = 0;  // the handle's, when the line was written
};

class HostLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Starts over for a new host: forgets the lines so far, takes counts from `handle`.
  void watch(std::shared_ptr<CountingHandle> handle) {
    std::lock_guard lock(lines_mutex_);
    handle_ = std::move(handle);
    lines_.clear();
  }

  std::vector<HostLine> lines() const {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  // Waits until `done` holds for the lines; false at the deadline.
  bool wait_until(const std::function<bool(const std::vector<HostLine>&)>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(60)) const {
    std::unique_lock lock(lines_mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(lines_); });
  }

  // The first line of `kind` written after `after`, waiting for it.
  std::optional<HostLine> wait_for_after(LineKind kind, Clock::time_point after) const {
    std::optional<HostLine> found;
    wait_until([&](const std::vector<HostLine>& lines) {
      for (const auto& l : lines) {
        if (l.kind == kind && l.at > after) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The n-th line (from 1) of `kind`, waiting for it.
  std::optional<HostLine> wait_for(LineKind kind, std::size_t n) const {
    std::optional<HostLine> found;
    wait_until([&](const std::vector<HostLine>& lines) {
      std::size_t seen = 0;
      for (const auto& l : lines) {
        if (l.kind == kind && ++seen == n) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto at = Clock::now();  // the sink runs inside the logging call
    const std::string text(msg.payload.begin(), msg.payload.end());
    std::lock_guard lock(lines_mutex_);
    lines_.push_back({kind_of(text), at, text, handle_ ? handle_->update_count() : 0});
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  static LineKind kind_of(const std::string& text) {
    if (text.starts_with("L2 WS connected, subscribed to")) return LineKind::Connected;
    if (text.starts_with("L2 WS connect failed")) return LineKind::ConnectFailed;
    if (text.starts_with("L2 WS subscribe send failed")) return LineKind::SubscribeFailed;
    if (text.starts_with("L2 WS disconnected, reconnecting")) return LineKind::PauseStarts;
    if (text.starts_with("L2 WS error:")) return LineKind::StreamError;
    return LineKind::Other;
  }

  mutable std::mutex lines_mutex_;
  mutable std::condition_variable changed_;
  std::vector<HostLine> lines_;
  std::shared_ptr<CountingHandle> handle_;
};

}  // namespace orvalis::soak
