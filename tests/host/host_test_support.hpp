// Shared pieces of the host tests: a scratch directory, a scoped environment variable and
// a fixture holding a recording handle with a fresh workspace and window session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "command_table.hpp"
#include "connection.hpp"
#include "recording_handle.hpp"
#include "session.hpp"
#include "workspace.hpp"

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

template <class T>
struct AwaitableResult {
  using type = void;
  static constexpr bool is_awaitable = false;
};
template <class T>
struct AwaitableResult<boost::asio::awaitable<T>> {
  using type = T;
  static constexpr bool is_awaitable = true;
};

// Holds the one thread of a window's runtime (RecordingHandle(1)) until released: what is
// posted to it meanwhile waits, in order.
class HeldRuntime {
 public:
  explicit HeldRuntime(const boost::asio::any_io_executor& runtime) {
    boost::asio::post(runtime, [state = state_] {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  HeldRuntime(const HeldRuntime&) = delete;
  HeldRuntime& operator=(const HeldRuntime&) = delete;
  ~HeldRuntime() { release(); }

  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until nothing but the test holds `handle` any more: the sessions, connections and
// replays that used it have let go of it.
inline bool only_the_test_holds(const std::shared_ptr<RecordingHandle>& handle,
                                std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (handle.use_count() > 1) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A recording handle, a fresh workspace and the session of one window on it; the session is
// closed and the handle's runtime stopped in TearDown.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(orvalis_gui::StartupValues{}); }

  // A new workspace and window session started with `values` (the one before is closed).
  void reset_state(const orvalis_gui::StartupValues& values) {
    close_session();
    workspace_ = std::make_shared<orvalis_gui::Workspace>(values);
    session_ = orvalis_gui::Session::start(handle_, workspace_, orvalis_gui::initial_values(values));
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

  // Runs `work` with the session's state as one of the session's jobs, in order with the
  // window's calls, and waits for what it returns. `work` may be a coroutine.
  template <class Work>
  auto on_session(Work work, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    using Returned = std::invoke_result_t<Work&, orvalis_gui::SessionState&>;
    using Traits = AwaitableResult<Returned>;
    using Result = std::conditional_t<Traits::is_awaitable, typename Traits::type, Returned>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto fut = promise->get_future();
    const bool queued = session_->post(
        [work = std::move(work), promise](orvalis_gui::SessionState& s) mutable -> boost::asio::awaitable<void> {
          try {
            if constexpr (std::is_void_v<Result>) {
              if constexpr (Traits::is_awaitable) {
                co_await work(s);
              } else {
                work(s);
              }
              promise->set_value();
            } else if constexpr (Traits::is_awaitable) {
              promise->set_value(co_await work(s));
            } else {
              promise->set_value(work(s));
            }
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        });
    if (!queued) throw std::runtime_error("the session has ended");
    if (fut.wait_for(deadline) != std::future_status::ready) {
      throw std::runtime_error("the session's job did not finish before the deadline");
    }
    return fut.get();
  }

  // Routes one page call as the shell would, without waiting for its reply.
  std::future<std::pair<bool, std::string>> call_async(std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto reply = promise->get_future();
    orvalis_gui::dispatch_command(*session_, name, args,
                                  [promise](bool ok, std::string body) { promise->set_value({ok, std::move(body)}); });
    return reply;
  }

  // The same, waiting for the reply.
  std::pair<bool, std::string> call(std::string_view name, std::string_view args) {
    auto reply = call_async(name, args);
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("no reply before the deadline");
    }
    return reply.get();
  }

  // A copy of what the window shows now.
  orvalis_gui::SessionValues values() {
    return on_session([](orvalis_gui::SessionState& s) { return s.values; });
  }

  // Ends the window's connection (its tasks, before the runtime goes) and its session.
  // Destroying tasks that still wait on one another trips Boost 1.81's channel shutdown: it
  // drops a channel's waiters but leaves the channel in its "waiter" state, so a wake-up
  // sent by a task destroyed later dereferences a null operation. (The program itself never
  // tears its runtime down.)
  void close_session() {
    if (!session_) return;
    try {
      run(session_->close());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "closing the session: " << e.what();
    }
    session_.reset();
  }

  void TearDown() override {
    close_session();
    handle_->stop_runtime();
  }

  std::shared_ptr<RecordingHandle> handle_ = std::make_shared<RecordingHandle>();
  orvalis_gui::WorkspacePtr workspace_;
  orvalis_gui::SessionPtr session_;
};

}  // namespace orvalis::testing
