// The fixture of the shell's window tests: the probe program (tests/window/probe) run under
// Xvfb and WebKitWebDriver with a scratch HOME, and its native windows as X sees them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_harness.hpp"
#include "x11_windows.hpp"

namespace orvalis::testing::shell {

inline std::filesystem::path fresh_temp_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("orvalis-window-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir;
}

// What the probe's page is ready with: loaded, and the bridge in place.
inline constexpr const char* kProbeReady = "document.readyState === 'complete' && !!window.__ORVALIS__";

class ShellWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(home_);
  }

  // Starts the probe and waits until its page and bridge are ready.
  WindowHarness& open(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) {
    WindowHarnessOptions options;
    options.name = std::string("shell-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    options.binary = ORVALIS_SHELL_PROBE_PATH;
    options.args = std::move(args);
    options.env = std::move(env);
    options.home = home_;
    window_ = std::make_unique<WindowHarness>(std::move(options));
    EXPECT_TRUE(window_->wait_until(kProbeReady)) << window_->log();
    return *window_;
  }

  // The probe's native windows that are mapped now.
  std::vector<X11Window> app_windows() {
    std::vector<X11Window> found;
    for (auto& window : x11_top_level_windows(window_->display())) {
      if (window.res_name == "com.quillmere.orvalis" && window.width > 100) found.push_back(window);
    }
    return found;
  }

  // The probe's native window (the one with `role` when given), once it is mapped.
  std::optional<X11Window> app_window(std::chrono::seconds deadline = std::chrono::seconds(30),
                                      const std::string& role = {}) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    do {
      for (auto& window : app_windows()) {
        if (role.empty() || window.role == role) return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  bool wait_for_native_title(const std::string& title, const std::string& role = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      auto window = app_window(std::chrono::seconds(30), role);
      if (window && window->title == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::filesystem::path home_ = fresh_temp_dir();
  std::unique_ptr<WindowHarness> window_;
};

}  // namespace orvalis::testing::shell
