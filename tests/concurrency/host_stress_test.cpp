// Many page commands at once against a live simulated relay: every call gets its reply,
// nothing deadlocks, and the state ends consistent; windows that go while others save their
// settings end. Built under ThreadSanitizer, so a data race anywhere on these paths fails
// the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>

#include "command_table.hpp"
#include "session.hpp"
#include "workspace.hpp"
#include "recording_handle.hpp"
#include "relay_sim_process.hpp"
#include "settings.hpp"
#include "windows.hpp"

namespace orvalis_gui {
namespace {

using namespace std::chrono_literals;

// Counts the callbacks handed out against the replies that came back. The callbacks hold a bare
// `this`, so the object has to outlive every call it was used for.
class Replies {
 public:
  orvalis_gui::Reply make() {
    // Counted when the callback is made, not when it is answered, so a command still in flight
    // keeps wait_all waiting.
    expected_.fetch_add(1);
    return [this](bool ok, std::string body) {
      if (!ok) {
        // This lock ends with the inner block, before the same non-recursive mutex is taken again
        // below. The error is stored before the reply is counted, so errors() is complete once
        // wait_all succeeds.
        std::lock_guard lock(mutex_);
        errors_.push_back(body);
      }
      std::lock_guard lock(mutex_);
      ++received_;
      // Notifying under the lock keeps a waiter from leaving wait_all, and perhaps destroying this
      // object, while notify_all still runs.
      changed_.notify_all();
    };
  }
  bool wait_all(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    // Meaningful only after the last make(): earlier, the two counts may match for a moment
    // between calls.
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

// `look` at the window's state, as one of its session's jobs.
template <class Look>
auto look_at(orvalis::testing::RecordingHandle& handle, Session& session, Look look) {
  using Result = std::invoke_result_t<Look&, SessionState&>;
  // The session and `look` go in as parameters, not captures: the closure is a temporary that is
  // gone after this statement, while parameters live in the coroutine's frame.
  auto fut = boost::asio::co_spawn(
      handle.executor(),
      [](Session& session, Look look) -> boost::asio::awaitable<Result> {
        Result result{};
        co_await session.run([&](SessionState& s) -> boost::asio::awaitable<void> {
          result = look(s);
          co_return;
        });
        co_return result;
      }(session, std::move(look)),
      boost::asio::use_future);
  // Blocks the calling thread, so a session that does not run the job fails the test after 60
  // seconds instead of hanging it.
  if (fut.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the session did not answer");
  return fut.get();
}

bool luld_running(orvalis::testing::RecordingHandle& handle, Session& session) {
  return look_at(handle, session, [](SessionState& s) { return s.connection && s.connection->luld_running(); });
}

bool connection_open(orvalis::testing::RecordingHandle& handle, Session& session) {
  return look_at(handle, session, [](SessionState& s) { return s.connection.has_value(); });
}

// Returns a copy, so the caller can read the values outside the session's job.
SessionValues values_of(orvalis::testing::RecordingHandle& handle, Session& session) {
  return look_at(handle, session, [](SessionState& s) { return s.values; });
}

// The payload of the last LULD lamp event among `events`, if there was one.
std::optional<std::string> last_lamp(const std::vector<orvalis::testing::RecordedEvent>& events) {
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (e->name == "luld-connection-status") return e->payload;
  }
  return std::nullopt;
}

// The feed runs exactly when the viewer is connected with the switch on, and the lamp's last
// word agrees: on once the running feed has subscribed, otherwise off (or never lit).
void expect_luld_consistent(orvalis::testing::RecordingHandle& handle, Session& session) {
  // The values and the feed's state are read in two separate jobs, so the caller must have no
  // command in flight that could change them in between.
  const SessionValues values = values_of(handle, session);
  const bool should_run = values.connected && values.luld_enabled;
  EXPECT_EQ(luld_running(handle, session), should_run) << "connected " << values.connected << ", enabled "
                                                     << values.luld_enabled;
  const std::optional<std::string> lamp_on(R"({"connected":true})");
  // The lamp may light some time after the command's reply, so the on case waits for it. The off
  // case looks once, so a lamp still on at that moment fails.
  if (should_run) {
    EXPECT_TRUE(handle.wait_until([&](const auto& events) { return last_lamp(events) == lamp_on; }))
        << last_lamp(handle.events()).value_or("no lamp event");
  } else {
    EXPECT_NE(last_lamp(handle.events()), lamp_on);
  }
}

// Four threads send 240 random commands to one session, then a fixed sequence checks the end state
// step by step. What the random part leaves behind depends on the interleaving, so only its
// consistency is checked, not its values.
TEST(HostStress, ConcurrentCommandsFinishWithoutDeadlockAndLeaveAConsistentState) {
  // The process id keeps runs side by side apart, and HOME points here so that the settings are
  // saved in a directory the test can remove.
  const auto home = std::filesystem::temp_directory_path() / ("orvalis-stress-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);  // before any thread starts

  orvalis::testing::RelaySimProcess sim({"--rate", "300", "--seed", "11"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2";

  auto handle = std::make_shared<orvalis::testing::RecordingHandle>(4);
  const std::string luld_url = "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/luld";
  StartupValues values;
  values.settings = AppSettings{url, std::nullopt, luld_url};
  auto session = Session::start(handle, std::make_shared<Workspace>(values), initial_values(values));

  // One of 14 entries is drawn each time, so the doubled get_state comes up twice as often as
  // get_settings. Each entry is expected to succeed, since the test accepts no error replies.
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
      {"save_settings", R"({"remote":")" + url + R"(","apiKey":"k","luldWsUrl":")" + luld_url + R"("})"},
      {"set_luld_enabled", R"({"enabled":true})"},
      {"set_luld_enabled", R"({"enabled":false})"},
      {"set_always_on_top", R"({"enabled":true})"},
      {"set_always_on_top", R"({"enabled":false})"},
  };

  Replies replies;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // Fixed seeds 1 to 4 give each thread the same commands in every run; only the interleaving
      // differs.
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      for (int i = 0; i < 60; ++i) {
        const auto& [name, args] = calls[rng() % calls.size()];
        dispatch_command(*session, name, args, replies.make());
        if (i % 10 == 0) std::this_thread::sleep_for(20ms);  // let some calls overlap data flow
      }
    });
  }
  // Joining first makes the expected count final at 240 before wait_all compares it.
  for (auto& c : callers) c.join();
  ASSERT_TRUE(replies.wait_all(300s)) << "replies: " << replies.received();
  // The streamed text is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(replies.errors().empty()) << replies.errors().front();

  // One last connect leaves a complete connection; a disconnect then leaves none.
  auto run = [&](std::string name, std::string args) {
    // A fresh counter for each command, so the wait is for this one reply alone.
    Replies last;
    dispatch_command(*session, name, args, last.make());
    ASSERT_TRUE(last.wait_all(120s));
  };
  expect_luld_consistent(*handle, *session);
  run("connect", R"({"symbol":"ZZZ","depth":10})");
  EXPECT_TRUE(values_of(*handle, *session).connected);
  EXPECT_TRUE(connection_open(*handle, *session));
  expect_luld_consistent(*handle, *session);
  // The random part may have left the switch either way; this makes sure the running feed is
  // checked at least once.
  run("set_luld_enabled", R"({"enabled":true})");
  expect_luld_consistent(*handle, *session);
  run("disconnect", "{}");
  EXPECT_FALSE(values_of(*handle, *session).connected);
  EXPECT_FALSE(connection_open(*handle, *session));
  expect_luld_consistent(*handle, *session);
  // Only the save_settings entry carries "k", so finding it in the file shows that a save reached
  // the disk.
  EXPECT_EQ(read_saved_settings(home / ".config" / "quillmere" / "orvalis-gui.json").api_key, "k");

  // close() runs on the handle's executor, so the runtime may be stopped only after it has
  // finished.
  auto closed = boost::asio::co_spawn(handle->executor(), session->close(), boost::asio::use_future);
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
  handle->stop_runtime();
  std::filesystem::remove_all(home);
}

// Waits until nothing but the test holds `handle`: its session, its connection's tasks have
// let go of it.
bool only_the_test_holds(const std::shared_ptr<orvalis::testing::RecordingHandle>& handle) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  // The parameter is a reference and adds no count, so 1 means the caller's own pointer. A use
  // count cannot be waited on, hence the polling.
  while (handle.use_count() > 1) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Checks that windows end, and release their handles, while other windows of the same workspace
// are saving settings.
TEST(HostStress, WindowsThatGoWhileOthersSaveEndAndLetGoOfTheirWindow) {
  const auto home = std::filesystem::temp_directory_path() / ("orvalis-windows-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);  // before any thread starts

  orvalis::testing::RelaySimProcess sim({"--rate", "300", "--seed", "12"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2";
  const std::string save = R"({"remote":")" + url + R"(","apiKey":"","luldWsUrl":"ws://127.0.0.1:9/api/ws/luld"})";
  StartupValues values;
  values.settings = AppSettings{url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
  auto workspace = std::make_shared<Workspace>(values);

  // Four windows stay and save; four go, two closed and two let go of without their hook.
  constexpr int kWindows = 8;
  std::vector<std::shared_ptr<orvalis::testing::RecordingHandle>> handles;
  std::vector<WindowHooks> hooks;
  for (int i = 0; i < kWindows; ++i) {
    handles.push_back(std::make_shared<orvalis::testing::RecordingHandle>(2));
    hooks.push_back(attach_new_window(workspace, NewWindow{"S" + std::to_string(i)})(handles.back()));
  }
  // Each window has to be up before the threads start, so that closing meets running sessions.
  for (auto& handle : handles) ASSERT_TRUE(handle->wait_for_event("connection-status"));

  Replies replies;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // Thread 0 alternates between windows 0 and 2, thread 1 between 1 and 3, so the two share no
      // hooks object and touch only windows that stay.
      for (int i = 0; i < 10; ++i) hooks[static_cast<std::size_t>(t + 2 * (i % 2))].invoke("save_settings", save, replies.make());
    });
  }
  std::vector<WindowHooks> going(hooks.begin() + kWindows / 2, hooks.end());
  // Drops the originals, leaving `going` with the test's only copies; otherwise emptying an entry
  // there would release nothing. Shrinking does not reallocate, so the elements the saving threads
  // use stay in place.
  hooks.resize(kWindows / 2);
  threads.emplace_back([&going] {
    for (std::size_t i = 0; i < going.size(); ++i) {
      // Windows 4 and 6 are closed through their hook; 5 and 7 are merely let go of.
      if (i % 2 == 0) going[i].closed();
      going[i] = {};
      std::this_thread::sleep_for(5ms);
    }
  });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(replies.wait_all(300s)) << "replies: " << replies.received();
  EXPECT_TRUE(replies.errors().empty()) << replies.errors().front();
  // Checked while the four other windows are still open, so the ending cannot be owed to a general
  // shutdown.
  for (int i = kWindows / 2; i < kWindows; ++i) {
    EXPECT_TRUE(only_the_test_holds(handles[static_cast<std::size_t>(i)])) << "window " << i << " never ended";
  }
  EXPECT_EQ(workspace->sessions().size(), static_cast<std::size_t>(kWindows / 2));

  for (auto& hook : hooks) hook.closed();
  // Hooks may keep a window alive, so they are released before the handles are checked.
  hooks.clear();
  for (auto& handle : handles) {
    EXPECT_TRUE(only_the_test_holds(handle));
    // Stopped only after the wait, since the tasks need a running executor to finish and let go.
    handle->stop_runtime();
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orvalis_gui
