// Desktop notifications of fired alerts, against a stand-in notification service on a
// private session bus: what reaches the service and how often, markup, and a desktop
// without a notification service or without a bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <thread>

#include "alert_sound.hpp"
#include "desktop_notifier.hpp"
#include "fake_notification_service.hpp"
#include "log_capture.hpp"
#include "private_session_bus.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::FakeNotificationService;
using orvalis::testing::LogCapture;
using orvalis::testing::NotifyCall;
using orvalis::testing::PrivateSessionBus;

// A hex escape takes in every hex digit that follows it, so the space after \xA5 is needed:
// "\xA510.50" would be read as one oversized escape.
const std::string kSummary = "ABAT \xE2\x89\xA5 10.50";
const std::string kBody = "ABAT 10.52 \xE2\x89\xA5 10.50 (NSDQ 300)";
const std::string kUnavailable = "Desktop notifications are unavailable: ";

// The notifier's replies arrive on this thread's default main context: it is run here
// until `done` holds.
bool run_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the wait.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // Checked only after `done` has failed, so a condition that already holds succeeds even past
    // the deadline.
    if (std::chrono::steady_clock::now() > until) return false;
    // FALSE makes the iteration return at once, so the deadline is still checked when nothing
    // arrives. The sleep comes only when no event was ready; pending replies are worked off
    // without pauses.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts the captured lines of exactly this level whose text begins with `prefix`. An empty prefix
// matches every text, so it counts all lines of the level.
std::size_t lines_starting(const LogCapture& log, spdlog::level::level_enum level, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.level == level && line.text.starts_with(prefix);
  return n;
}

class DesktopNotifierTest : public ::testing::Test {
 protected:
  DesktopNotifierOptions quiet() const { return {false, bus_.address()}; }

  // `count` is the total since the test began, not the number of new lines: a test waits for 1
  // after its first alert and for 2 after its second.
  bool shown_not(std::size_t count) const {
    return run_until([&] { return lines_starting(log_, spdlog::level::debug, "Desktop notification not shown") >= count; });
  }

  // Declared before the bus, so it captures from before the bus starts until after it is gone. A
  // notifier local to a test body is destroyed before both.
  LogCapture log_;
  PrivateSessionBus bus_;
};

TEST_F(DesktopNotifierTest, EachAlertReachesTheServiceOnceAsOrvalis) {
  FakeNotificationService service(bus_.address());
  DesktopNotifier notifier(quiet());
  notifier.notify("a1", kSummary, kBody);
  notifier.notify("a2", "ZZZZ print \xE2\x89\xA5 10,000 shares", "ZZZZ 12,000 \xE2\x89\xA5 10,000 shares at 3.10");
  // Waiting for "at least" lets a surplus call through to the exact count asserted below, where it
  // fails the test.
  ASSERT_TRUE(run_until([&] { return service.calls().size() >= 2; }));
  // One more round trip: anything sent twice would have arrived before it.
  notifier.notify("a3", "ABAT within 1.5% of a LULD limit", "ABAT 10.52 within 1.5% of limit up 10.60 (NSDQ 300)");
  ASSERT_TRUE(run_until([&] { return service.calls().size() >= 3; }));

  // A copy: the calls made later do not change it, and the id of a1's first notification is read
  // from it further down.
  const std::vector<NotifyCall> calls = service.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].summary, kSummary);
  EXPECT_EQ(calls[0].body, kBody);
  EXPECT_EQ(calls[1].summary, "ZZZZ print \xE2\x89\xA5 10,000 shares");
  EXPECT_EQ(calls[2].summary, "ABAT within 1.5% of a LULD limit");
  for (const auto& call : calls) {
    EXPECT_EQ(call.app_name, "Orvalis");
    EXPECT_EQ(call.app_icon, "com.quillmere.orvalis");
    // In the notification protocol 0 asks for a new notification; any other value names the one to
    // replace.
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.hint_names, (std::vector<std::string>{"desktop-entry", "urgency", "suppress-sound"}));
  }

  // The same alert firing again replaces its notification rather than adding one.
  notifier.notify("a1", kSummary, "ABAT 10.55 \xE2\x89\xA5 10.50 (ARCA 100)");
  ASSERT_TRUE(run_until([&] { return service.calls().size() >= 4; }));
  EXPECT_EQ(service.calls()[3].replaces_id, calls[0].id);

  // Also when it fires again before the service has answered for the first time: the
  // second waits for the first's id instead of showing the alert twice.
  notifier.notify("a4", "ABAT \xE2\x89\xA4 10.40", "ABAT 10.40 \xE2\x89\xA4 10.40 (IEX 100)");
  // The main context is not run between these two calls, so the reply to the first cannot have
  // been handled yet when the second is made.
  notifier.notify("a4", "ABAT \xE2\x89\xA4 10.40", "ABAT 10.39 \xE2\x89\xA4 10.40 (IEX 200)");
  ASSERT_TRUE(run_until([&] { return service.calls().size() >= 6; }));
  const std::vector<NotifyCall> again = service.calls();
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[4].replaces_id, 0u);
  EXPECT_EQ(again[5].body, "ABAT 10.39 \xE2\x89\xA4 10.40 (IEX 200)");
  EXPECT_EQ(again[5].replaces_id, again[4].id);
  EXPECT_EQ(lines_starting(log_, spdlog::level::warn, ""), 0u) << log_.dump();
}

TEST_F(DesktopNotifierTest, MarkupIsEscapedOnlyForAServiceThatReadsIt) {
  const std::string body = "A&B 1.00 <= 2.00 (X>Y 100)";
  // Held by pointer so that it can be destroyed in mid-test, before the plain service takes its
  // place on the same bus.
  auto reads_markup = std::make_unique<FakeNotificationService>(bus_.address(),
                                                                std::vector<std::string>{"body", "body-markup"});
  {
    DesktopNotifier notifier(quiet());
    notifier.notify("a1", "A&B", body);
    ASSERT_TRUE(run_until([&] { return reads_markup->calls().size() >= 1; }));
    // The ampersand has to be escaped before the angle brackets: done last, it would turn "&lt;"
    // into "&amp;lt;".
    EXPECT_EQ(reads_markup->calls()[0].body, "A&amp;B 1.00 &lt;= 2.00 (X&gt;Y 100)");
    EXPECT_EQ(reads_markup->calls()[0].summary, "A&B");  // never markup
  }
  reads_markup.reset();
  FakeNotificationService plain(bus_.address());
  // A new notifier, so nothing the former one learned about its service can carry over.
  DesktopNotifier notifier(quiet());
  notifier.notify("a1", "A&B", body);
  ASSERT_TRUE(run_until([&] { return plain.calls().size() >= 1; }));
  EXPECT_EQ(plain.calls()[0].body, body);
}

TEST_F(DesktopNotifierTest, WithoutAServiceTheLogSaysSoOnceAndALaterServiceIsUsed) {
  DesktopNotifier notifier(quiet());
  notifier.notify("a1", kSummary, kBody);
  // Waiting for the first failure before sending a2 makes these two separate failures, so the
  // single warning counted below really is held back the second time.
  ASSERT_TRUE(shown_not(1)) << log_.dump();
  notifier.notify("a2", kSummary, kBody);
  ASSERT_TRUE(shown_not(2)) << log_.dump();
  EXPECT_EQ(lines_starting(log_, spdlog::level::warn, kUnavailable), 1u) << log_.dump();
  // Together with the count above this shows that the one warning is the expected one and that no
  // other was written.
  EXPECT_EQ(lines_starting(log_, spdlog::level::warn, ""), 1u) << log_.dump();

  FakeNotificationService service(bus_.address());
  notifier.notify("a3", kSummary, kBody);
  ASSERT_TRUE(run_until([&] { return service.calls().size() >= 1; }));
  // Only a3 arrives: the alerts that failed earlier are not kept and delivered late.
  EXPECT_EQ(service.calls().size(), 1u);
  EXPECT_EQ(lines_starting(log_, spdlog::level::warn, ""), 1u) << log_.dump();
}

TEST_F(DesktopNotifierTest, WithoutABusTheLogSaysSoOnce) {
  DesktopNotifier notifier({false, "unix:path=" + (std::filesystem::temp_directory_path() / "orvalis-no-bus/bus").string()});
  notifier.notify("a1", kSummary, kBody);
  ASSERT_TRUE(shown_not(1)) << log_.dump();
  notifier.notify("a2", kSummary, kBody);
  ASSERT_TRUE(shown_not(2)) << log_.dump();
  EXPECT_EQ(lines_starting(log_, spdlog::level::warn, kUnavailable), 1u) << log_.dump();
}

TEST_F(DesktopNotifierTest, TheSoundNeitherBlocksNorHinders) {
  ::setenv("CANBERRA_DRIVER", "null", 1);  // never a sound out of a test machine's speakers
  FakeNotificationService service(bus_.address());
  {
    // The notifier lives in this block alone, so it is destroyed while the driver variable is
    // still set.
    DesktopNotifier notifier({true, bus_.address()});
    notifier.notify("a1", kSummary, kBody);
    ASSERT_TRUE(run_until([&] { return service.calls().size() >= 1; }));
  }
  ::unsetenv("CANBERRA_DRIVER");
  EXPECT_EQ(service.calls()[0].body, kBody);
}

// Without a sound card (here: ALSA with no device configured at all) the sound library's
// own errors stay off the output, and the log says once that alerts make no sound.
TEST(AlertSoundTest, WithoutASoundDeviceWritesOneWarnLineAndNothingElse) {
  LogCapture log;
  const auto dir = std::filesystem::temp_directory_path() / ("orvalis-sound-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "asound.conf").flush();  // no device at all
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  ::setenv("CANBERRA_DRIVER", "alsa", 1);

  // What the process writes to its standard output and error meanwhile goes to a file.
  std::fflush(stdout);
  // Text still buffered from before must reach the real streams first; flushed after the
  // redirection it would land in the capture file and fail the check for empty output.
  std::fflush(stderr);
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_err = ::dup(STDERR_FILENO);
  const auto written = dir / "output.txt";
  std::FILE* capture = std::fopen(written.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  {
    // Destroyed at the end of the block, before the streams are restored, so anything written on
    // its way out is captured too. Three plays must still give a single warning.
    AlertSound sound;
    for (int i = 0; i < 3; ++i) sound.play();
  }
  // Flushed while the descriptors still point to the file; after the restore, buffered text would
  // escape the check.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  std::fclose(capture);
  ::unsetenv("CANBERRA_DRIVER");
  ::unsetenv("ALSA_CONFIG_PATH");

  std::ostringstream output;
  // Inserting an empty file's buffer sets the fail bit on `output`, but its string stays empty,
  // which is the result wanted here.
  output << std::ifstream(written).rdbuf();
  EXPECT_EQ(output.str(), "");
  EXPECT_EQ(lines_starting(log, spdlog::level::warn, "Alert sounds are unavailable: "), 1u) << log.dump();
  // Counts lines of every captured level, so a debug or error line beside the warning fails as
  // well.
  EXPECT_EQ(log.lines().size(), 1u) << log.dump();
  std::filesystem::remove_all(dir);
}

TEST(SessionBusAddress, TheEnvironmentsBusOrNone) {
  EXPECT_EQ(session_bus_address_from("unix:path=/run/user/1000/bus", "/nowhere"), "unix:path=/run/user/1000/bus");
  EXPECT_EQ(session_bus_address_from(nullptr, nullptr), std::nullopt);
  // An empty address counts as none, and the runtime directory given has no bus socket to fall
  // back on.
  EXPECT_EQ(session_bus_address_from("", "/nowhere"), std::nullopt);

  // XDG_RUNTIME_DIR/bus counts only when it is a socket.
  std::string dir = (std::filesystem::temp_directory_path() / "orvalis-runtime-XXXXXX").string();
  // mkdtemp writes the final name over the X's in the string's own buffer, so paths under `dir`
  // can be built only after this call.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string socket_path = dir + "/bus";
  std::ofstream(socket_path) << "not a socket";
  EXPECT_EQ(session_bus_address_from(nullptr, dir.c_str()), std::nullopt);
  // bind fails on a path that already exists, so the plain file has to go first.
  std::filesystem::remove(socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than the field is copied; with the structure zeroed above, the path
  // always ends in a null.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind alone creates the socket file. Nothing listens on it, so the address is expected below
  // from the kind of file, without a connection being possible.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(session_bus_address_from(nullptr, dir.c_str()), "unix:path=" + socket_path);
  ::close(fd);
  // Closing a bound socket leaves its file behind; it is removed here with the directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvalis_gui
