// Fired alerts shown by the desktop: a notification through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus, over GIO's D-Bus, every call
// asynchronous) and the alert sound. Without a session bus or a notification service the
// log says so once, at WARN; the window shows the alert anyway.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "alert_notifier.hpp"

namespace orvalis_gui {

inline constexpr const char* kNotifierAppName = "Orvalis";
inline constexpr const char* kNotifierAppIcon = "com.quillmere.orvalis";  // the desktop id

struct DesktopNotifierOptions {
  bool sound = true;                       // off with --quiet-alerts
  std::optional<std::string> bus_address;  // none: the session bus of the environment
};

// The session bus of the environment: DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in
// XDG_RUNTIME_DIR when it exists; none otherwise. No bus is ever started for the viewer.
std::optional<std::string> session_bus_address();
std::optional<std::string> session_bus_address_from(const char* bus_address_env, const char* runtime_dir_env);

class DesktopNotifier final : public AlertNotifier {
 public:
  // Create and destroy it on the thread whose GLib main context runs the calls: the GTK
  // main thread (in tests, a thread that iterates its default context).
  explicit DesktopNotifier(DesktopNotifierOptions options = {});
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void notify(std::string tag, std::string summary, std::string body) override;
  void chime() override;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace orvalis_gui
