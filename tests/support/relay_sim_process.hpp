// Runs the simulated relay server (orvalis-relay-sim) as a child process for a test: starts
// it, reads its standard output line by line, lets the test wait for log lines with a
// deadline, and always stops and reaps it, also when the test fails.
//
//   orvalis::testing::RelaySimProcess sim({"--seed", "7", "--rate", "500"});
//   connect to 127.0.0.1:sim.port() ...
//   ASSERT_TRUE(sim.wait_for_line("connection 1 subscribed l2 ABC"));
//
// Without "--port" among the arguments it adds "--port 0", so every test gets a free port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalis::testing {

struct RelaySimStart {
#ifdef ORVALIS_RELAY_SIM_PATH
  std::string executable = ORVALIS_RELAY_SIM_PATH;
#else
  std::string executable = "orvalis-relay-sim";
#endif
  bool add_free_port = true;          // add "--port 0" unless the arguments name a port
  bool wait_until_listening = true;   // block until the "listening on" line (throws if absent)
  bool capture_stderr = false;        // also read standard error as lines (else it is inherited)
  std::chrono::milliseconds start_deadline{30000};
};

class RelaySimProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RelaySimProcess(std::vector<std::string> args, RelaySimStart start = {}) {
    if (start.add_free_port && std::find(args.begin(), args.end(), "--port") == args.end()) {
      args.insert(args.end(), {"--port", "0"});
    }
    spawn(start.executable, args, start.capture_stderr);
    reader_ = std::thread([this] { read_output(); });
    if (start.wait_until_listening) {
      static const std::regex listening(R"(^listening on 127\.0\.0\.1:(\d+)$)");
      const auto index = wait_for_line(listening, start.start_deadline);
      if (!index) {
        const auto seen = output();
        stop();
        throw std::runtime_error("relay sim did not start listening; output:\n" + seen);
      }
      std::smatch match;
      const auto text = line(*index);
      std::regex_match(text, match, listening);
      port_ = static_cast<std::uint16_t>(std::stoul(match[1].str()));
    }
  }

  RelaySimProcess(const RelaySimProcess&) = delete;
  RelaySimProcess& operator=(const RelaySimProcess&) = delete;

  ~RelaySimProcess() { stop(); }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Index of the first line at `from` or later that contains `text`, waiting up to
  // `timeout` for it; nullopt when it did not come (or the process ended without it).
  std::optional<std::size_t> wait_for_line(std::string_view text,
                                           std::chrono::milliseconds timeout = kDefaultWait,
                                           std::size_t from = 0) {
    return wait_for([&](const std::string& l) { return l.find(text) != std::string::npos; },
                    timeout, from);
  }

  // The same with a regular expression that must match a whole line.
  std::optional<std::size_t> wait_for_line(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = kDefaultWait,
                                           std::size_t from = 0) {
    return wait_for([&](const std::string& l) { return std::regex_match(l, pattern); }, timeout,
                    from);
  }

  // Every line written so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::string line(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return lines_.at(index);
  }

  // All output so far as one text, for failure messages.
  std::string output() const {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }

  // Waits for the process to end by itself; its exit status (as from waitpid), or nullopt
  // when it is still running at the deadline.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kDefaultWait) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (reap(false)) return status_;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Ends the process (SIGTERM, then SIGKILL after a grace period) and reaps it. Idempotent.
  void stop() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (!reap(false) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(true);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }

  static constexpr std::chrono::milliseconds kDefaultWait{30000};

 private:
  void spawn(const std::string& executable, const std::vector<std::string>& args,
             bool capture_stderr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> argv_text{executable};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Everything the child needs is prepared before fork: after it only exec-safe calls.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test process that crashes or is killed by a timeout must not leave its relay
      // running. (The signal follows the forking thread: tests start relays from their
      // own thread, which outlives them.)
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      if (capture_stderr) ::dup2(fds[1], STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + executable);
    }
    out_fd_ = fds[0];
  }

  void read_output() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const auto n = ::read(out_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      std::size_t end;
      std::vector<std::string> complete;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        complete.push_back(pending.substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
      if (!complete.empty()) {
        std::lock_guard lock(mutex_);
        for (auto& l : complete) lines_.push_back(std::move(l));
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(std::move(pending));
    output_closed_ = true;
    changed_.notify_all();
  }

  template <class Match>
  std::optional<std::size_t> wait_for(Match match, std::chrono::milliseconds timeout,
                                      std::size_t from) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    for (;;) {
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next])) return next;
      }
      if (output_closed_) return std::nullopt;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (; next < lines_.size(); ++next) {
          if (match(lines_[next])) return next;
        }
        return std::nullopt;
      }
    }
  }

  bool reap(bool block) {
    if (reaped_) return true;
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return reaped_;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::uint16_t port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
};

}  // namespace orvalis::testing
