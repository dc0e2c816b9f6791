// A FIFO without a writer, where a reader expects a file, and a deadline for code that must
// never wait on one. A plain open() of such a FIFO blocks until a writer comes, so a reader
// that gets this wrong would hang the test: `finishes_within` runs it on a thread and, past
// the deadline, gives the FIFO a writer for a moment (opening releases a reader blocked in
// open, closing gives it an end of file) until the thread is done, so a failing test fails
// instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvalis::testing {

class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string() + " failed");
  }
  ~Fifo() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Opens and closes the writing end, if some reader has it open (or waits in open).
  void release() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::filesystem::path path_;
};

// Runs `read` on a thread; true when it returned within `limit`. Otherwise the FIFO is
// released until the thread ends (wherever the FIFO has gone), and the answer is false.
template <class Read>
bool finishes_within(std::chrono::seconds limit, const Fifo& fifo, Read&& read) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool in_time = done;
  while (!done) {
    fifo.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  return in_time;
}

}  // namespace orvalis::testing
