// Captures every log line of the process for a test: installs itself as the only sink at
// DEBUG level, and restores silence when destroyed.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace orvalis::testing {

// Turns each log record into a value with a sink that appends under its own mutex, while the test
// reads copies of the list from its own thread. Counting, dumping and waiting all go through
// lines(), so predicates run on a snapshot with no lock held and other threads can keep logging
// meanwhile. Waits poll, as the sink notifies nobody.
struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  std::chrono::steady_clock::time_point at;

  // The arrival time is left out, so a test can compare against an expected line without knowing
  // when it was logged.
  bool operator==(const LogLine& other) const {
    return level == other.level && target == other.target && text == other.text;
  }
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
  *os << "[" << spdlog::level::to_string_view(line.level).data() << "] [" << line.target << "] " << line.text;
}

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::install({sink_}, spdlog::level::debug); }
  ~LogCapture() { log::install({}, spdlog::level::off); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

  // Every line, one per row, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& l : lines()) {
      out += "\n  [" + std::string(spdlog::level::to_string_view(l.level).data()) + "] " + l.text;
    }
    return out;
  }

  // Compares the whole text and ignores the target, so equal lines from two loggers count
  // together.
  std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.level == level && l.text == text;
    return n;
  }

  // Waits, polling, until `pred` holds for the captured lines; false once `deadline` passed.
  bool wait_until(const std::function<bool(const std::vector<LogLine>&)>& pred,
                  std::chrono::seconds deadline = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Checked before the clock, so even a zero deadline gets one look, and a line that arrives
      // during the last sleep still counts.
      if (pred(lines())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool wait_for_count(spdlog::level::level_enum level, const std::string& text, std::size_t n,
                      std::chrono::seconds deadline = std::chrono::seconds(30)) const {
    return wait_until(
        [&](const std::vector<LogLine>& ls) {
          std::size_t k = 0;
          for (const auto& l : ls) k += l.level == level && l.text == text;
          // Counts from the start of the capture: with 2 such lines already there, waiting for one
          // more needs n = 3.
          return k >= n;
        },
        deadline);
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      // The name and payload are views valid only during this call, so both are copied into
      // strings.
      lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end()), std::chrono::steady_clock::now()});
    }
    void flush_() override {}

    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace orvalis::testing
