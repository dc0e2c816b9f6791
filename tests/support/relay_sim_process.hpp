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

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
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

  explicit RelaySimProcess(std::vector<std::string> args, RelaySimStart start = {});
  RelaySimProcess(const RelaySimProcess&) = delete;
  RelaySimProcess& operator=(const RelaySimProcess&) = delete;
  ~RelaySimProcess() { stop(); }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Index of the first line at `from` or later that contains `text`, waiting up to
  // `timeout` for it; nullopt when it did not come (or the process ended without it).
  std::optional<std::size_t> wait_for_line(std::string_view text,
                                           std::chrono::milliseconds timeout = kDefaultWait,
                                           std::size_t from = 0);

  // The same with a regular expression that must match a whole line.
  std::optional<std::size_t> wait_for_line(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = kDefaultWait,
                                           std::size_t from = 0);

  // Every line written so far.
  std::vector<std::string> lines() const;
  std::string line(std::size_t index) const;

  // All output so far as one text, for failure messages.
  std::string output() const;

  // Waits for the process to end by itself; its exit status (as from waitpid), or nullopt
  // when it is still running at the deadline.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kDefaultWait);

  // Ends the process (SIGTERM, then SIGKILL after a grace period) and reaps it. Idempotent.
  void stop();

  static constexpr std::chrono::milliseconds kDefaultWait{30000};

 private:
  void spawn(const std::string& executable, const std::vector<std::string>& args, bool capture_stderr);
  void read_output();
  std::optional<std::size_t> wait_for(const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds timeout, std::size_t from);
  bool reap(bool block);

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
