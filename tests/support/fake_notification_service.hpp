// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications
// on the given bus, on a thread of its own, and records every Notify call. Answers
// GetCapabilities, GetServerInformation and CloseNotification.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::testing {

struct NotifyCall {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> hint_names;
  std::uint32_t id = 0;  // the id the call was answered with
};

class FakeNotificationService {
 public:
  // Returns once the name is owned; throws when it cannot be had within 30 seconds.
  FakeNotificationService(const std::string& bus_address, std::vector<std::string> capabilities = {"body"});
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  std::vector<NotifyCall> calls() const;
  // Waits until at least `count` calls came; false at the deadline.
  bool wait_for_calls(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvalis::testing
