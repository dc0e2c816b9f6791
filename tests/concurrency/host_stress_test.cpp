// Many page commands at once against a live simulated relay: every call gets its reply,
// nothing deadlocks, and the state ends consistent. Built under ThreadSanitizer, so a data
// race anywhere on these paths fails the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "command_router.hpp"
#include "recording_handle.hpp"
#include "relay_sim_process.hpp"
#include "settings.hpp"

namespace orvalis_gui {
namespace {

using namespace std::chrono_literals;

class Replies {
 public:
  orvalis_gui::CommandReply make() {
    expected_.fetch_add(1);
    return [this](bool ok, std::string body) {
      if (!ok) {
        std::lock_guard lock(mutex_);
        errors_.push_back(body);
      }
      std::lock_guard lock(mutex_);
      ++received_;
      changed_.notify_all();
    };
  }
  bool wait_all(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return received_ == expected_.load(); });
  }
  std::size_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::atomic<std::size_t> expected_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t received_ = 0;
  std::vector<std::string> errors_;
};

// Reads a state field through its lock, as the tasks do.
template <class T>
T read(orvalis::testing::RecordingHandle& handle, Locked<T>& field) {
  auto fut = boost::asio::co_spawn(
      handle.executor(), [](Locked<T>& f) -> boost::asio::awaitable<T> { co_return *co_await f.lock(); }(field),
      boost::asio::use_future);
  if (fut.wait_for(60s) != std::future_status::ready) throw std::runtime_error("lock not granted");
  return fut.get();
}

bool present(orvalis::testing::RecordingHandle& handle, Locked<std::optional<TaskHandle>>& field) {
  auto fut = boost::asio::co_spawn(
      handle.executor(),
      [](Locked<std::optional<TaskHandle>>& f) -> boost::asio::awaitable<bool> { co_return (co_await f.lock())->has_value(); }(field),
      boost::asio::use_future);
  if (fut.wait_for(60s) != std::future_status::ready) throw std::runtime_error("lock not granted");
  return fut.get();
}

TEST(HostStress, ConcurrentCommandsFinishWithoutDeadlockAndLeaveAConsistentState) {
  const auto home = std::filesystem::temp_directory_path() / ("orvalis-stress-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);  // before any thread starts

  orvalis::testing::RelaySimProcess sim({"--rate", "300", "--seed", "11"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2";

  auto handle = std::make_shared<orvalis::testing::RecordingHandle>(4);
  StartupValues values;
  values.settings = AppSettings{url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
  auto state = std::make_shared<AppState>(values);

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"connect", R"({"symbol":"aaa","depth":12})"},
      {"connect", R"({"symbol":"BBB","depth":30})"},
      {"disconnect", "{}"},
      {"set_depth", R"({"depth":5})"},
      {"set_depth", R"({"depth":40})"},
      {"get_state", "{}"},
      {"get_state", "{}"},
      {"get_settings", "{}"},
      {"set_stats_visible", R"({"visible":false})"},
      {"save_settings", R"({"remote":")" + url + R"(","apiKey":"k","luldWsUrl":"ws://127.0.0.1:9/x"})"},
  };

  Replies replies;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      for (int i = 0; i < 60; ++i) {
        const auto& [name, args] = calls[rng() % calls.size()];
        dispatch_command(handle, state, name, args, replies.make());
        if (i % 10 == 0) std::this_thread::sleep_for(20ms);  // let some calls overlap data flow
      }
    });
  }
  for (auto& c : callers) c.join();
  ASSERT_TRUE(replies.wait_all(300s)) << "replies: " << replies.received();
  EXPECT_TRUE(replies.errors().empty()) << replies.errors().front();

  // One last connect leaves a complete connection; a disconnect then leaves none.
  auto run = [&](std::string name, std::string args) {
    Replies last;
    dispatch_command(handle, state, name, args, last.make());
    ASSERT_TRUE(last.wait_all(120s));
  };
  run("connect", R"({"symbol":"ZZZ","depth":10})");
  EXPECT_TRUE(read(*handle, state->connected));
  for (auto* task : {&state->depth_task, &state->trades_task, &state->rtvolume_task, &state->info_task}) {
    EXPECT_TRUE(present(*handle, *task));
  }
  run("disconnect", "{}");
  EXPECT_FALSE(read(*handle, state->connected));
  for (auto* task : {&state->depth_task, &state->trades_task, &state->rtvolume_task, &state->info_task}) {
    EXPECT_FALSE(present(*handle, *task));
  }
  EXPECT_EQ(read_saved_settings(home / ".config" / "quillmere" / "orvalis-gui.json").api_key, "k");

  handle->stop_runtime();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orvalis_gui
