/*
 * Runs a child program with its output on a pipe, which a reader thread cuts into lines for the
 * test to search. The lines and the end-of-output flag are shared under one mutex, and a condition
 * variable wakes waiters when either changes. Construction spawns first and then starts the
 * reader; stopping goes the other way: end the process, join the reader, close the pipe.
 */
#include "relay_sim_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace orvalis::testing {

RelaySimProcess::RelaySimProcess(std::vector<std::string> args, RelaySimStart start) {
  if (start.add_free_port && std::find(args.begin(), args.end(), "--port") == args.end()) {
    args.insert(args.end(), {"--port", "0"});
  }
  spawn(start.executable, args, start.capture_stderr);
  // Started only after spawn() has set out_fd_, which the thread reads without a lock; if spawn()
  // throws, there is no thread to join.
  reader_ = std::thread([this] { read_output(); });
  if (start.wait_until_listening) {
    static const std::regex listening(R"(^listening on 127\.0\.0\.1:(\d+)$)");
    const auto index = wait_for_line(listening, start.start_deadline);
    if (!index) {
      const auto seen = output();
      // A constructor that throws never runs the destructor, and destroying a joinable thread
      // would terminate the test program, so the cleanup happens here.
      stop();
      throw std::runtime_error("relay sim did not start listening; output:\n" + seen);
    }
    std::smatch match;
    const auto text = line(*index);
    std::regex_match(text, match, listening);
    port_ = static_cast<std::uint16_t>(std::stoul(match[1].str()));
  }
}

std::optional<std::size_t> RelaySimProcess::wait_for_line(std::string_view text,
                                                          std::chrono::milliseconds timeout,
                                                          std::size_t from) {
  return wait_for([&](const std::string& l) { return l.find(text) != std::string::npos; }, timeout, from);
}

std::optional<std::size_t> RelaySimProcess::wait_for_line(const std::regex& pattern,
                                                          std::chrono::milliseconds timeout,
                                                          std::size_t from) {
  return wait_for([&](const std::string& l) { return std::regex_match(l, pattern); }, timeout, from);
}

std::vector<std::string> RelaySimProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string RelaySimProcess::line(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return lines_.at(index);
}

std::string RelaySimProcess::output() const {
  std::string all;
  for (const auto& l : lines()) all += l + "\n";
  return all;
}

std::optional<int> RelaySimProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tried before the deadline check, so a zero timeout still polls once. After an earlier reap
    // the stored status is returned again.
    if (reap(false)) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RelaySimProcess::stop() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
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
  // The reader must finish before the descriptor is closed, or it could read from a reused number.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

void RelaySimProcess::spawn(const std::string& executable, const std::vector<std::string>& args,
                            bool capture_stderr) {
  int fds[2];
  // Close-on-exec keeps both ends out of other programs the test starts; a stray write end would
  // hold back end of file. The copies made by dup2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, since growing it could move the strings.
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
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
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

void RelaySimProcess::read_output() {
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
    // Reads can split a line anywhere: "ab\ncd" and then "e\n" yield "ab" and "cde", with "cd"
    // kept in pending between them.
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
  // A last line without a newline is still stored, under the same lock as the closed flag, so
  // waiters see it before they give up.
  if (!pending.empty()) lines_.push_back(std::move(pending));
  output_closed_ = true;
  changed_.notify_all();
}

std::optional<std::size_t> RelaySimProcess::wait_for(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  std::size_t next = from;
  for (;;) {
    // next survives each wake-up, so a line is tested only once. The match runs with mutex_ held
    // and must not call lines() or line().
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return next;
    }
    if (output_closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines may have been added between the timeout and getting the lock back, so the rest is
      // scanned once more.
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next])) return next;
      }
      return std::nullopt;
    }
  }
}

bool RelaySimProcess::reap(bool block) {
  // A second waitpid on a reaped child would fail, so the first result is remembered.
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

}  // namespace orvalis::testing
