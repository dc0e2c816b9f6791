// Window requests over a private session bus: the serving side runs on a thread of its own
// with its own main context, as it does on the GTK main thread in the program; requests come
// from the test thread.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_session_bus.hpp"
#include "window_requests.hpp"

namespace {

using orvalis_gui::WindowRequests;
using namespace std::chrono_literals;

constexpr const char* kAppId = "com.quillmere.orvalis";

// A program serving window requests: WindowRequests on a thread running its own main context.
class ServingProgram {
 public:
  explicit ServingProgram(WindowRequests::Handler handler) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, handler = std::move(handler), &started]() mutable {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      requests_.emplace(kAppId, std::move(handler));
      started.set_value();
      g_main_loop_run(loop_);
      requests_.reset();
      while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    ready.wait();
  }
  ~ServingProgram() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  bool wait_until_owner() const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!requests_->owns_name()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  bool owns_name() const { return requests_->owns_name(); }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::optional<WindowRequests> requests_;
};

// What a serving program was asked for.
struct Requests {
  std::mutex mutex;
  std::vector<std::string> symbols;
  WindowRequests::Handler taking(bool answer) {
    return [this, answer](const std::string& symbol) {
      std::lock_guard lock(mutex);
      symbols.push_back(symbol);
      return answer;
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return symbols;
  }
};

class WindowRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_bus_ = getenv_or_none("DBUS_SESSION_BUS_ADDRESS");
    saved_runtime_ = getenv_or_none("XDG_RUNTIME_DIR");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    restore("DBUS_SESSION_BUS_ADDRESS", saved_bus_);
    restore("XDG_RUNTIME_DIR", saved_runtime_);
  }

  static std::optional<std::string> getenv_or_none(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  orvalis::testing::PrivateSessionBus bus_;
  std::optional<std::string> saved_bus_, saved_runtime_;
};

TEST_F(WindowRequestsTest, TheRunningProgramGetsTheSymbolAsSent) {
  EXPECT_FALSE(WindowRequests::request_window(kAppId, "TSLA")) << "nobody serves yet";

  Requests asked;
  ServingProgram program(asked.taking(true));
  ASSERT_TRUE(program.wait_until_owner());

  const std::string longest(WindowRequests::kMaxSymbolBytes, 'A');
  const std::vector<std::string> symbols = {"TSLA", "", "brk.b", "$(touch x); `id` 'q' \"d\" \u00e9", longest};
  for (const auto& symbol : symbols) EXPECT_TRUE(WindowRequests::request_window(kAppId, symbol)) << symbol;
  EXPECT_EQ(asked.seen(), symbols);

  // Too long a symbol is refused whole, on either side.
  EXPECT_FALSE(WindowRequests::request_window(kAppId, longest + "A"));
  EXPECT_EQ(asked.seen().size(), symbols.size());
}

TEST_F(WindowRequestsTest, ARefusalIsNotTaken) {
  Requests asked;
  ServingProgram refusing(asked.taking(false));
  ASSERT_TRUE(refusing.wait_until_owner());
  EXPECT_FALSE(WindowRequests::request_window(kAppId, "TSLA"));
  EXPECT_EQ(asked.seen(), std::vector<std::string>{"TSLA"});
}

TEST_F(WindowRequestsTest, AnAnswerAfterTheDeadlineIsNotTaken) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  ServingProgram slow([&](const std::string&) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    return true;
  });
  ASSERT_TRUE(slow.wait_until_owner());
  EXPECT_FALSE(WindowRequests::request_window(kAppId, "TSLA", 300ms));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
}

// A second program started on its own (a plain launch) waits behind the first and takes the
// requests over once the first one ends.
TEST_F(WindowRequestsTest, ALaterProgramTakesOverWhenTheFirstEnds) {
  Requests first_asked, second_asked;
  auto first = std::make_unique<ServingProgram>(first_asked.taking(true));
  ASSERT_TRUE(first->wait_until_owner());
  ServingProgram second(second_asked.taking(true));
  EXPECT_TRUE(WindowRequests::request_window(kAppId, "ONE"));
  EXPECT_FALSE(second.owns_name());

  first.reset();
  ASSERT_TRUE(second.wait_until_owner());
  EXPECT_TRUE(WindowRequests::request_window(kAppId, "TWO"));
  EXPECT_EQ(first_asked.seen(), std::vector<std::string>{"ONE"});
  EXPECT_EQ(second_asked.seen(), std::vector<std::string>{"TWO"});
}

// Without a session bus nobody serves and nobody is asked; nothing starts a bus either.
TEST_F(WindowRequestsTest, WithoutASessionBusNothingHappens) {
  const auto runtime_dir = std::filesystem::temp_directory_path() / ("orvalis-no-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime_dir);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  Requests asked;
  ServingProgram program(asked.taking(true));
  EXPECT_FALSE(WindowRequests::request_window(kAppId, "TSLA"));
  EXPECT_FALSE(program.owns_name());
  EXPECT_TRUE(asked.seen().empty());
  std::filesystem::remove_all(runtime_dir);
}

}  // namespace
