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

#include "domain/symbol.hpp"
#include "log_capture.hpp"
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
  WindowRequests::Handler taking(std::optional<std::string> refusal = std::nullopt) {
    return [this, refusal](const std::string& symbol) {
      std::lock_guard lock(mutex);
      symbols.push_back(symbol);
      return refusal;
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return symbols;
  }
};

using Outcome = WindowRequests::Answer::Outcome;
const std::string kTooMany = "Too many window requests: at most 2 a second";

// A request as any program on the bus may send it, unchecked: whether it opened a window,
// else the error's text.
struct RawAnswer {
  bool opened = false;
  std::string error;
};
RawAnswer call_raw(GDBusConnection* bus, const std::string& symbol) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kAppId, "/com/quillmere/orvalis", "com.quillmere.orvalis.WindowRequests",
                                                "OpenWindow", g_variant_new("(s)", symbol.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
  RawAnswer answer;
  if (reply == nullptr) {
    g_dbus_error_strip_remote_error(error);
    answer.error = error->message;
    g_error_free(error);
    return answer;
  }
  gboolean opened = FALSE;
  g_variant_get(reply, "(b)", &opened);
  g_variant_unref(reply);
  answer.opened = opened != FALSE;
  return answer;
}

class WindowRequestsTest : public ::testing::Test {
 protected:
  // A connection of the test's own to the bus, for calls request_window would not make.
  GDBusConnection* raw_bus() {
    if (raw_ == nullptr) {
      raw_ = g_dbus_connection_new_for_address_sync(
          bus_.address().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return raw_;
  }

  // Asks as request_window does, again while the program says it is asked too often.
  static WindowRequests::Answer ask_paced(const std::string& symbol) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (true) {
      auto answer = WindowRequests::request_window(kAppId, symbol);
      if (answer.reason != kTooMany || std::chrono::steady_clock::now() >= until) return answer;
      std::this_thread::sleep_for(50ms);
    }
  }

  void SetUp() override {
    saved_bus_ = getenv_or_none("DBUS_SESSION_BUS_ADDRESS");
    saved_runtime_ = getenv_or_none("XDG_RUNTIME_DIR");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    if (raw_ != nullptr) {
      g_dbus_connection_close_sync(raw_, nullptr, nullptr);
      g_object_unref(raw_);
    }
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
  GDBusConnection* raw_ = nullptr;
};

TEST_F(WindowRequestsTest, TheRunningProgramGetsTheSymbolAsConnectWouldTakeIt) {
  EXPECT_EQ(WindowRequests::request_window(kAppId, "TSLA").outcome, Outcome::Unanswered) << "nobody serves yet";

  Requests asked;
  ServingProgram program(asked.taking());
  ASSERT_TRUE(program.wait_until_owner());

  const std::string longest(orvalis::domain::kMaxSymbolBytes, 'A');
  const std::vector<std::string> symbols = {"TSLA", "", " brk.b\t", "$(touch x); `id` 'q' \u00e9", longest};
  for (const auto& symbol : symbols) EXPECT_EQ(ask_paced(symbol).outcome, Outcome::Opened) << symbol;
  EXPECT_EQ(asked.seen(), (std::vector<std::string>{"TSLA", "", "BRK.B", "$(TOUCH X); `ID` 'Q' \u00e9", longest}));

  // What is no symbol is refused on either side, saying why: by the asking side before it
  // sends anything, and by the running program, before its handler, to a caller that sends
  // it anyway.
  orvalis::testing::LogCapture log;
  const std::string forged = "AAPL\n2027-01-02 [error] forged\x1b[31m";  // too long as well
  for (const std::string& bad : {longest + "A", std::string("A\nB\x1b[31m")}) {
    const auto answer = WindowRequests::request_window(kAppId, bad);
    EXPECT_EQ(answer.outcome, Outcome::Refused);
    EXPECT_EQ(answer.reason, *orvalis::domain::symbol_refusal(bad)) << bad;
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  RawAnswer raw;
  while ((raw = call_raw(raw_bus(), forged)).error == kTooMany && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(raw.opened);
  EXPECT_EQ(raw.error, "Symbol is too long (at most 32 bytes)");
  while ((raw = call_raw(raw_bus(), "A\n[error] x\x1b[31m")).error == kTooMany && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(raw.error, "Symbol may hold only printable characters");
  EXPECT_EQ(asked.seen().size(), symbols.size());
  EXPECT_EQ(log.count(spdlog::level::warn, "Window request refused: Symbol may hold only printable characters"), 1u)
      << log.dump();
}

TEST_F(WindowRequestsTest, ARefusalIsTakenWithItsReason) {
  Requests asked;
  ServingProgram refusing(asked.taking("At most 32 windows can be open: close one first"));
  ASSERT_TRUE(refusing.wait_until_owner());
  orvalis::testing::LogCapture log;
  const auto answer = WindowRequests::request_window(kAppId, "TSLA");
  EXPECT_EQ(answer.outcome, Outcome::Refused);
  EXPECT_EQ(answer.reason, "At most 32 windows can be open: close one first");
  EXPECT_EQ(asked.seen(), std::vector<std::string>{"TSLA"});
  EXPECT_EQ(log.count(spdlog::level::warn, "Window request refused: At most 32 windows can be open: close one first"), 1u)
      << log.dump();
}

// A program calling in a loop gets a few windows at once and then two a second; the others
// are refused, saying so, and the flood takes a line of the log, not one per call.
TEST_F(WindowRequestsTest, AFloodOfRequestsIsPaced) {
  Requests asked;
  ServingProgram program(asked.taking());
  ASSERT_TRUE(program.wait_until_owner());
  orvalis::testing::LogCapture log;

  constexpr int kCalls = 30;
  std::vector<RawAnswer> answers(kCalls);
  GDBusConnection* bus = raw_bus();
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
      callers.emplace_back([&, i] { answers[i] = call_raw(bus, "S" + std::to_string(i)); });
    }
    for (auto& caller : callers) caller.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  int opened = 0, refused = 0;
  for (const auto& answer : answers) {
    if (answer.opened) {
      ++opened;
    } else {
      EXPECT_EQ(answer.error, kTooMany);
      ++refused;
    }
  }
  EXPECT_GE(opened, static_cast<int>(WindowRequests::kBurst));
  EXPECT_LE(opened, WindowRequests::kBurst + WindowRequests::kPerSecond * seconds + 1) << seconds << " s";
  EXPECT_EQ(asked.seen().size(), static_cast<std::size_t>(opened));
  ASSERT_GT(refused, 0) << seconds << " s";
  const auto flood_lines = log.count(spdlog::level::warn, "Window request refused: " + kTooMany);
  EXPECT_GE(flood_lines, 1u);
  EXPECT_LT(flood_lines, static_cast<std::size_t>(refused)) << log.dump();

  // Once the flood is over, a request goes through again.
  EXPECT_EQ(ask_paced("AFTER").outcome, Outcome::Opened);
}

TEST_F(WindowRequestsTest, AnAnswerAfterTheDeadlineIsNotTaken) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  ServingProgram slow([&](const std::string&) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    return std::nullopt;
  });
  ASSERT_TRUE(slow.wait_until_owner());
  EXPECT_EQ(WindowRequests::request_window(kAppId, "TSLA", 300ms).outcome, Outcome::Unanswered);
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
  auto first = std::make_unique<ServingProgram>(first_asked.taking());
  ASSERT_TRUE(first->wait_until_owner());
  ServingProgram second(second_asked.taking());
  EXPECT_EQ(WindowRequests::request_window(kAppId, "ONE").outcome, Outcome::Opened);
  EXPECT_FALSE(second.owns_name());

  first.reset();
  ASSERT_TRUE(second.wait_until_owner());
  EXPECT_EQ(WindowRequests::request_window(kAppId, "TWO").outcome, Outcome::Opened);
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
  ServingProgram program(asked.taking());
  EXPECT_EQ(WindowRequests::request_window(kAppId, "TSLA").outcome, Outcome::Unanswered);
  EXPECT_FALSE(program.owns_name());
  EXPECT_TRUE(asked.seen().empty());
  std::filesystem::remove_all(runtime_dir);
}

}  // namespace
