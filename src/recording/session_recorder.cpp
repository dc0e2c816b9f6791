/*
 * Callers stamp and queue lines under one mutex, and a single writer thread takes the whole queue,
 * formats it outside the lock and appends it to the file. The recording ends through close(), a
 * full queue or a failed write; each clears active_, which stops intake. After the first two, the
 * writer still writes what is queued before it exits. The descriptor outlives the thread, so the
 * destructor joins before closing it.
 */
#include "recording/session_recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace orvalis::recording {

std::variant<std::unique_ptr<SessionRecorder>, std::string> SessionRecorder::open(const std::string& path,
                                                                                 FailureHandler on_failure,
                                                                                 Options options) {
  // An existing file keeps its content and the new session goes after it. The mode applies only if
  // this call creates the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("cannot open {}: {}", path, std::strerror(errno));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<SessionRecorder>(new SessionRecorder(path, fd, std::move(on_failure), options));
}

SessionRecorder::SessionRecorder(std::string path, int fd, FailureHandler on_failure, Options options)
    : path_(std::move(path)),
      fd_(fd),
      on_failure_(std::move(on_failure)),
      options_(options),
      started_(std::chrono::steady_clock::now()),
      header_(header_line(std::chrono::system_clock::now())) {
  // Started in the body, once every member is built, because the writer uses header_, mutex_ and
  // fd_ right away.
  writer_ = std::thread([this] { run_writer(); });
}

SessionRecorder::~SessionRecorder() {
  close();
  ::close(fd_);
}

void SessionRecorder::frame(Feed feed, std::string_view symbol, std::string_view text) {
  push(feed, Kind::Text, symbol, text);
}
void SessionRecorder::frame(Feed feed, std::string_view text) { push(feed, Kind::Text, std::nullopt, text); }
void SessionRecorder::connected(Feed feed, std::string_view symbol) { push(feed, Kind::Connected, symbol, {}); }
void SessionRecorder::disconnected(Feed feed, std::string_view symbol) {
  push(feed, Kind::Disconnected, symbol, {});
}
void SessionRecorder::disconnected(Feed feed) { push(feed, Kind::Disconnected, std::nullopt, {}); }

bool SessionRecorder::recording() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::size_t SessionRecorder::peak_queue() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::uint64_t SessionRecorder::lines_written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void SessionRecorder::push(Feed feed, Kind kind, std::optional<std::string_view> symbol, std::string_view text) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (!active_) return;
    // The line that finds the queue full is not queued itself. With a capacity of 200000, the push
    // that would make 200001 waiting lines ends the recording. Clearing active_ under the lock
    // means one caller reports the overflow.
    if (queue_.size() >= options_.queue_capacity) {
      active_ = false;
      wake = true;
    } else {
      // Stamped under the lock, so the times of the two feeds' lines never go back.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
      // Symbol and text are copied into owned strings, since the caller's views may be gone when
      // the writer formats the entry.
      queue_.push_back(Entry{ms.count(), feed, kind, symbol ? std::optional<std::string>(*symbol) : std::nullopt,
                            std::string(text)});
      peak_ = std::max(peak_, queue_.size());
      // Markers are rare and tell the most: they do not wait for a batch.
      if (kind != Kind::Text) urgent_ = true;
      // Testing for equality wakes the writer as the queue reaches 1024, not again at 1025. A
      // writer busy at that moment loses nothing: its wait predicate tests for at least that many
      // before sleeping.
      if (queue_.size() == kWakeBatch || urgent_) wake_.notify_one();
      return;
    }
  }
  // The handler runs after the lock is released, so it can call recording() or the counters
  // without deadlocking.
  if (wake) {
    wake_.notify_one();
    if (on_failure_) {
      on_failure_(fmt::format("recording to {} stopped: the writer fell {} lines behind", path_,
                              options_.queue_capacity));
    }
  }
}

void SessionRecorder::close() {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    stopping_ = true;
  }
  wake_.notify_one();
  // A second call, such as the destructor's after an explicit close(), finds the thread already
  // joined.
  if (writer_.joinable()) writer_.join();
}

bool SessionRecorder::write_all(const std::string& bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the call before anything is written, so the same range is tried
    // again. A short write moves done forward instead: 600 of 1000 bytes leaves 400 for the next
    // round.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SessionRecorder::fail(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    // The writer returns right after this, so nobody would drain what is still queued.
    queue_.clear();
  }
  if (on_failure_) on_failure_(reason);
}

std::string SessionRecorder::format(const Entry& e) {
  switch (e.kind) {
    case Kind::Text: return e.symbol ? frame_line(e.ms, e.feed, *e.symbol, e.text) : frame_line(e.ms, e.feed, e.text);
    case Kind::Connected: return connected_line(e.ms, e.feed, e.symbol.value_or(""));
    case Kind::Disconnected: return e.symbol ? disconnected_line(e.ms, e.feed, *e.symbol) : disconnected_line(e.ms, e.feed);
  }
  return {};
}

void SessionRecorder::run_writer() {
  std::string bytes = header_ + '\n';
  std::uint64_t batch_lines = 1;
  std::vector<Entry> batch;
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      // In the first round bytes already holds the header, so the wait is skipped and the header
      // reaches the file even if no frame ever comes. batch_lines starts at 1 to count it.
      if (bytes.empty()) {
        wake_.wait_for(lock, options_.flush_period,
                       [this] { return stopping_ || !active_ || urgent_ || queue_.size() >= kWakeBatch; });
      }
      urgent_ = false;
      // Only moves happen under the lock; the slower formatting and writing leave the feeds free
      // to push.
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      // Everything queued before close() or a failure is in this batch: nothing follows it.
      last = stopping_ || !active_;
    }
    for (const Entry& e : batch) {
      bytes += format(e);
      bytes += '\n';
    }
    batch_lines += batch.size();
    batch.clear();
    if (!bytes.empty()) {
      std::string error;
      if (!write_all(bytes, error)) {
        // This batch is not added to written_, even if part of it reached the file.
        fail(fmt::format("cannot write {}: {}", path_, error));
        return;
      }
      std::lock_guard lock(mutex_);
      written_ += batch_lines;
    }
    bytes.clear();
    batch_lines = 0;
    if (last) return;
  }
}

}  // namespace orvalis::recording
