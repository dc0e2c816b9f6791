// Fault soak of the host against a hostile relay: two windows' sessions (the host library,
// headless, one workspace, each window with an application handle that counts what it is
// sent), both connected with the LULD feed on, against a relay that ends every connection
// and then keeps it open without a word: in turn a Close frame, a text frame that is not
// UTF-8, and the header of a 4 GiB frame (tests/support/hostile_relay.hpp). The relay runs
// in a process of its own (this program, with --serve), so what this process holds is the
// host's alone.
//
// Meanwhile every window's commands are called as the page calls them: get_state,
// set_depth and list_alerts every two seconds, and a disconnect followed by a connect in
// one window or the other every 20 seconds. Reported:
//   - the connections held and ended (the feeds' "disconnected, reconnecting" lines), and
//     the pause from each such line to the feed's next connection;
//   - how long each command took to answer (median, maximum): none may wait on a stuck
//     socket, so every answer must come within 5 s;
//   - open descriptors (/proc/self/fd), threads (/proc/self/task), resident memory and the
//     heap in use (mallinfo2) of this process, after the first connections were held and at
//     the end, and every 30 s between.
//
//   bench_hostile_relay [--seconds N]
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "hostile_relay.hpp"
#include "program/startup.hpp"
#include "soak/figures.hpp"
#include "soak/headless_host.hpp"
#include "soak/host_log.hpp"
#include "util/log.hpp"
#include "windows/command_table.hpp"

namespace {

using orvalis::bench::Faults;
using orvalis::bench::ProcessFigures;
using orvalis::bench::sample_self;
using orvalis::bench::spread_of;

using namespace std::chrono_literals;
using orvalis::soak::Clock;
using orvalis::soak::CountingHandle;
using orvalis::soak::HostLine;
using orvalis::soak::HostLog;
using orvalis::testing::HostileRelay;
using orvalis::testing::Hostility;

constexpr const char* kSymbol = "HOLD";
constexpr auto kAnswerLimit = 5s;   // a command answered later than this waited on a socket
constexpr auto kNoAnswer = 30s;     // given up on
const std::string kL2Disconnected = "L2 WS disconnected, reconnecting in 5s...";
const std::string kLuldDisconnected = "LULD WS disconnected, reconnecting in 5s...";
const std::string kL2Connected = std::string("L2 WS connected, subscribed to ") + kSymbol;
const std::string kLuldConnected = std::string("LULD WS connected, subscribed to ") + kSymbol;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ---- This process, from /proc ----

// ---- Figures ----

// ---- The relay, in a process of its own ----

int serve() {
  HostileRelay relay({Hostility::CloseThenHold, Hostility::InvalidUtf8ThenHold, Hostility::OversizedThenHold});
  std::printf("port %u\n", static_cast<unsigned>(relay.server().port()));
  std::fflush(stdout);
  for (;;) ::pause();  // until the soak ends this process
}

class RelayProcess {
 public:
  explicit RelayProcess(const std::string& self) {
    log_ = std::filesystem::temp_directory_path() / ("orvalis-hostile-relay-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log_);
    orvalis::testing::ChildOptions options;
    options.argv = {self, "--serve"};
    options.log = log_;
    child_.start(options);
    static const std::regex listening(R"(port (\d+))");
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      std::smatch m;
      const std::string text = orvalis::testing::read_text_file(log_);
      if (std::regex_search(text, m, listening)) {
        port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the hostile relay did not start");
  }
  ~RelayProcess() {
    child_.stop();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }

  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path log_;
  orvalis::testing::ChildProcess child_;
  std::uint16_t port_ = 0;
};

// ---- Two windows' sessions on one workspace ----

// Each on a runtime of one thread, as the program runs its windows.
struct Window {
  std::shared_ptr<CountingHandle> handle = std::make_shared<CountingHandle>(0ms, 1);
  orvalis_gui::SessionPtr session;
};

// Calls a command as the page does; the time its answer took, or nothing without one.
std::optional<double> timed_call(Window& window, std::string_view name, std::string_view args) {
  auto answered = std::make_shared<std::promise<void>>();
  auto reply = answered->get_future();
  const auto started = Clock::now();
  orvalis_gui::dispatch_command(*window.session, name, args, [answered](bool, std::string) { answered->set_value(); });
  if (reply.wait_for(kNoAnswer) != std::future_status::ready) return std::nullopt;
  return seconds_between(started, Clock::now());
}

std::size_t count_text(const std::vector<HostLine>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const HostLine& l) { return l.text == text; }));
}

// From each disconnect line of a feed to its next connection line.
std::vector<double> pauses(const std::vector<HostLine>& lines, const std::string& disconnected,
                           const std::string& connected) {
  std::vector<double> out;
  std::vector<Clock::time_point> open;  // disconnect lines still waiting, one per window's feed
  for (const auto& l : lines) {
    if (l.text == disconnected) open.push_back(l.at);
    if (l.text == connected && !open.empty()) {
      out.push_back(seconds_between(open.front(), l.at));
      open.erase(open.begin());
    }
  }
  return out;
}

int soak(const std::string& self, int seconds) {
  std::printf("Fault soak: two windows' host sessions, headless, against a relay that ends every connection\n"
              "and holds it open (Close frame, invalid UTF-8, oversized length, in turn), for %d s\n",
              seconds);
  auto log = std::make_shared<HostLog>();
  orvalis::log::install({log}, spdlog::level::info);
  Faults faults;
  RelayProcess relay(self);

  orvalis_gui::StartupValues values;
  values.settings.remote = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/api/ws/l2";
  values.settings.luld_ws_url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/api/ws/luld";
  values.symbol = kSymbol;
  values.luld_enabled = true;
  auto workspace = orvalis_gui::make_workspace(values);
  std::vector<Window> windows(2);
  for (auto& w : windows) w.session = orvalis_gui::setup_app(w.handle, workspace, values);

  std::map<std::string, std::vector<double>> answers;  // seconds, by command
  std::size_t unanswered = 0;
  const auto call = [&](Window& w, std::string_view name, std::string_view args) {
    const auto took = timed_call(w, name, args);
    if (!took) {
      ++unanswered;
      faults.check(false, std::string(name) + " gave no answer within 30 s");
      return;
    }
    answers[std::string(name)].push_back(*took);
  };

  // Every feed held and let go twice: the buffers, the threads and the caches at their size.
  const bool warmed = log->wait_until(
      [](const std::vector<HostLine>& lines) {
        return count_text(lines, kL2Disconnected) >= 4 && count_text(lines, kLuldDisconnected) >= 4;
      },
      60s);
  faults.check(warmed, "the feeds did not end their first held connections within 60 s");
  const auto first = sample_self();
  const auto start = Clock::now();
  std::printf("  %7s %9s %9s %6s %8s %10s %10s %9s\n", "time", "RSS", "heap", "fds", "threads", "L2 ended", "LULD ended",
              "commands");
  const auto print_row = [&](const ProcessFigures& f) {
    const auto lines = log->lines();
    std::size_t commands = 0;
    for (const auto& [name, took] : answers) commands += took.size();
    std::printf("  %6.0fs %6.1f MB %6.2f MB %6zu %8zu %10zu %10zu %9zu\n", seconds_between(start, Clock::now()), f.rss_mb,
                f.heap_mb, f.fds, f.threads, count_text(lines, kL2Disconnected), count_text(lines, kLuldDisconnected),
                commands);
    std::fflush(stdout);
  };
  print_row(first);

  int tick = 0;
  std::size_t depth = 10;
  while (Clock::now() < start + std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(2s);
    ++tick;
    depth = depth == 10 ? 25 : 10;
    for (auto& w : windows) {
      call(w, "get_state", "{}");
      call(w, "set_depth", "{\"depth\":" + std::to_string(depth) + "}");
      call(w, "list_alerts", "{}");
    }
    if (tick % 10 == 0) {
      auto& w = windows[static_cast<std::size_t>(tick / 10) % windows.size()];
      call(w, "disconnect", "{}");
      call(w, "connect", std::string("{\"symbol\":\"") + kSymbol + "\",\"depth\":10}");
    }
    if (tick % 15 == 0) print_row(sample_self());
  }
  std::this_thread::sleep_for(1s);
  const auto last = sample_self();
  print_row(last);

  // The sessions end (their connections close) before the runtimes go.
  for (auto& w : windows) {
    auto done = boost::asio::co_spawn(w.handle->executor(), w.session->close(), boost::asio::use_future);
    faults.check(done.wait_for(30s) == std::future_status::ready, "a window's session did not close within 30 s");
  }
  for (auto& w : windows) w.handle->stop_runtime();
  orvalis::log::install({}, spdlog::level::off);

  const auto lines = log->lines();
  std::size_t abandoned = 0, errors = 0;
  for (const auto& l : lines) {
    abandoned += l.text.find("left to end by itself") != std::string::npos;
    errors += l.text.starts_with("L2 WS error:") || l.text.starts_with("LULD WS error:");
  }
  std::printf("\nconnections held and ended by the host: L2 %zu, LULD %zu (%zu with a receive error: the refused frames)\n",
              count_text(lines, kL2Disconnected), count_text(lines, kLuldDisconnected), errors);
  const auto l2_pause = spread_of(pauses(lines, kL2Disconnected, kL2Connected));
  const auto luld_pause = spread_of(pauses(lines, kLuldDisconnected, kLuldConnected));
  std::printf("disconnect line -> next connection: L2 median %.3f s, max %.3f s over %zu; LULD median %.3f s, max %.3f s over %zu\n",
              l2_pause.median, l2_pause.max, l2_pause.n, luld_pause.median, luld_pause.max, luld_pause.n);
  double slowest = 0;
  for (const auto& [name, took] : answers) {
    const auto s = spread_of(took);
    slowest = std::max(slowest, s.max);
    std::printf("  %-12s answered %4zu times: median %7.3f s, max %7.3f s\n", name.c_str(), s.n, s.median, s.max);
  }
  std::printf("commands without an answer: %zu; tasks left to end by themselves: %zu\n", unanswered, abandoned);
  std::printf("process   first: RSS %.1f MB (heap in use %.2f MB), %zu descriptors, %zu threads\n", first.rss_mb,
              first.heap_mb, first.fds, first.threads);
  std::printf("process    last: RSS %.1f MB (heap in use %.2f MB), %zu descriptors, %zu threads\n", last.rss_mb,
              last.heap_mb, last.fds, last.threads);

  faults.check(l2_pause.n >= 4 && luld_pause.n >= 4, "the feeds did not reconnect after their held connections");
  faults.check(slowest < std::chrono::duration<double>(kAnswerLimit).count(), "a command waited 5 s or more");
  faults.check(abandoned == 0, "a task did not end after its abort");
  // Each of the four feeds may hold one connection at either sample, or none.
  faults.check(last.fds <= first.fds + 4, "open descriptors grew beyond the feeds' connections");
  faults.check(last.threads <= first.threads, "threads grew");
  faults.check(last.rss_mb <= first.rss_mb + 16, "resident memory grew by more than 16 MB");

  std::printf("\n");
  if (faults.found.empty()) {
    std::printf("no fault found\n");
    return 0;
  }
  for (const auto& fault : faults.found) std::printf("FAULT: %s\n", fault.c_str());
  return 1;
}

int run(int argc, char** argv) {
  int seconds = 180;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") return serve();
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::stoi(argv[++i]);
      if (seconds < 10 || seconds > 86400) throw std::runtime_error("--seconds takes 10 to 86400");
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  return soak(std::filesystem::read_symlink("/proc/self/exe").string(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_hostile_relay: %s\n", error.what());
    return 1;
  }
}
