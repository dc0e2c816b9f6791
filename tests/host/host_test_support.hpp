// Shared pieces of the host tests: a scratch directory, a scoped environment variable and
// a fixture holding a recording handle with a fresh AppState.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app_state.hpp"
#include "connection.hpp"
#include "recording_handle.hpp"

namespace orvalis::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline boost::json::value json(const std::string& text) { return boost::json::parse(text); }

// A recording handle and a fresh AppState; the handle's runtime is stopped in TearDown.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(orvalis_gui::StartupValues{}); }

  void reset_state(const orvalis_gui::StartupValues& values) {
    state_ = std::make_shared<orvalis_gui::AppState>(values);
  }

  // Runs a coroutine on the handle's runtime and waits for its result.
  template <class Awaitable>
  auto run(Awaitable aw, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    auto fut = boost::asio::co_spawn(handle_->executor(), std::move(aw), boost::asio::use_future);
    if (fut.wait_for(deadline) != std::future_status::ready) {
      throw std::runtime_error("coroutine did not finish before the deadline");
    }
    return fut.get();
  }

  // Ends the connection's tasks before the runtime goes. Destroying tasks that still wait
  // on one another trips Boost 1.81's channel shutdown: it drops a channel's waiters but
  // leaves the channel in its "waiter" state, so a wake-up sent by a task destroyed later
  // dereferences a null operation. (The program itself never tears its runtime down.)
  void TearDown() override {
    try {
      run(orvalis_gui::disconnect_inner(state_));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "disconnect at tear-down: " << e.what();
    }
    handle_->stop_runtime();
  }

  std::shared_ptr<RecordingHandle> handle_ = std::make_shared<RecordingHandle>();
  orvalis_gui::AppStatePtr state_;
};

}  // namespace orvalis::testing
