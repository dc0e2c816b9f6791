// Starts Xvfb on a free display for a test: the server tells its display number once it
// accepts clients. For tests that run a program on a display of its own without WebDriver
// (the window harness starts its Xvfb the same way).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "child_process.hpp"

namespace orvalis::testing {

// Starts Xvfb in `server` (its output in `log`) and returns its display (":N"); throws when
// it does not start within `deadline`.
inline std::string start_xvfb(ChildProcess& server, const std::filesystem::path& log,
                              std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ChildOptions xvfb;
  xvfb.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  xvfb.log = log;
  xvfb.pass_fd = fds[1];
  try {
    server.start(xvfb);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  std::string number;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd wait{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[32];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    number.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') throw std::runtime_error("Xvfb did not start: " + read_text_file(log));
  number.pop_back();
  return ":" + number;
}

}  // namespace orvalis::testing
