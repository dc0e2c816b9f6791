// Writes a session recording (format in recording_format.hpp) without slowing the feeds: the
// feeds' tasks only stamp each frame and queue it; a writer thread of its own formats what
// is queued and writes it in one batch, at least every flush period and whenever a batch's
// worth is waiting.
//
// Nothing is dropped silently. A queue that fills up all the same (the disk stalls, say)
// ends the recording: everything queued before is written, the failure handler is told,
// and nothing more is recorded. A write that fails (ENOSPC, EIO...) ends it the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "recording/recording_format.hpp"

namespace orvalis::recording {

class SessionRecorder {
 public:
  // Told once, why the recording ended before close(): from the writer's thread after a
  // failed write, or from a feed's task that found the queue full.
  using FailureHandler = std::function<void(const std::string& reason)>;

  struct Options {
    // Lines waiting for the writer at most. The writer takes them in batches of kWakeBatch
    // or every flush period. A depth flood of the simulated relay read by the relay client as
    // fast as it goes (about 700 000 frames a second) kept at most 29 150 waiting on a busy
    // 2-core machine (bench_ingest, variant 7): this leaves room for a disk that stalls for a
    // quarter of a second under a flood, or for minutes under a real market's rate.
    std::size_t queue_capacity = 200000;
    std::chrono::milliseconds flush_period{250};
  };

  static constexpr std::size_t kWakeBatch = 1024;

  // Opens `path` for appending (created with mode 0600) and starts the writer, whose first
  // line is the session's header. The error text (naming the file and the reason) when the
  // file cannot be opened.
  static std::variant<std::unique_ptr<SessionRecorder>, std::string> open(const std::string& path,
                                                                         FailureHandler on_failure,
                                                                         Options options);
  static std::variant<std::unique_ptr<SessionRecorder>, std::string> open(const std::string& path,
                                                                         FailureHandler on_failure) {
    return open(path, std::move(on_failure), Options{});
  }

  ~SessionRecorder();  // close()
  SessionRecorder(const SessionRecorder&) = delete;
  SessionRecorder& operator=(const SessionRecorder&) = delete;

  const std::string& path() const { return path_; }

  // Queue one line; nothing once the recording has ended. Frames and "disconnected" name
  // the symbol they belong to; the forms without it write the untagged lines, which
  // belong to the feed's latest "connected" symbol.
  void frame(Feed feed, std::string_view symbol, std::string_view text);
  void frame(Feed feed, std::string_view text);
  void connected(Feed feed, std::string_view symbol);
  void disconnected(Feed feed, std::string_view symbol);
  void disconnected(Feed feed);

  // False once the recording ended, by a failure or by close().
  bool recording() const;

  // Writes everything still queued and stops the writer. Later lines are not recorded.
  void close();

  // The most lines that were waiting at once, and the lines written so far.
  std::size_t peak_queue() const;
  std::uint64_t lines_written() const;

 private:
  enum class Kind { Text, Connected, Disconnected };
  struct Entry {
    std::int64_t ms;
    Feed feed;
    Kind kind;
    std::optional<std::string> symbol;
    std::string text;  // the frame
  };

  SessionRecorder(std::string path, int fd, FailureHandler on_failure, Options options);

  void push(Feed feed, Kind kind, std::optional<std::string_view> symbol, std::string_view text);
  static std::string format(const Entry& e);
  void run_writer();
  bool write_all(const std::string& bytes, std::string& error);
  void fail(const std::string& reason);

  const std::string path_;
  const int fd_;
  const FailureHandler on_failure_;
  const Options options_;
  const std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  bool active_ = true;    // lines are still taken
  bool stopping_ = false;  // close() asked the writer to finish
  bool urgent_ = false;    // a marker is waiting: written without waiting for a batch
  std::size_t peak_ = 0;
  std::uint64_t written_ = 0;
  std::string header_;  // the first line, written by the writer's first batch
  std::thread writer_;
};

}  // namespace orvalis::recording
