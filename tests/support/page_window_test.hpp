// The fixture of the page tests: scratch folders for the program's HOME and the relay's
// scenario files, and the program opened in a real window on a page that is ready. The
// window closes and the folders go at the end of each test, whatever happened in it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "page_session.hpp"
#include "window_harness.hpp"

namespace orvalis::testing::page {

class PageWindowTest : public ::testing::Test {
 protected:
  // `name` prefixes the logs and screenshots of each test and names its scratch folders.
  explicit PageWindowTest(std::string name)
      : name_(std::move(name)), home_(fresh_temp_dir("orvalis-" + name_)), scripts_(fresh_temp_dir("orvalis-" + name_)) {}

  void TearDown() override {
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    std::filesystem::remove_all(scripts_, ignored);
  }

  // Starts orvalis-gui with `args` (and `env` added to its environment) and waits until
  // its page is ready.
  WindowHarness& open(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    WindowHarnessOptions options;
    options.env = std::move(env);
    options.name = name_ + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    options.binary = ORVALIS_GUI_PATH;
    options.args = std::move(args);
    options.home = home_;
    window_ = std::make_unique<WindowHarness>(std::move(options));
    EXPECT_TRUE(window_->wait_until(kPageReady, std::chrono::seconds(60))) << window_->log();
    return *window_;
  }

  std::string text(const std::string& id) { return text_of(*window_, id); }
  std::string class_of(const std::string& id) { return page::class_of(*window_, id); }

  std::string name_;
  std::filesystem::path home_;
  std::filesystem::path scripts_;
  std::unique_ptr<WindowHarness> window_;
};

}  // namespace orvalis::testing::page
