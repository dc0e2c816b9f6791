// The recording's writer thread: what it writes, in order, from several feeds at once; the
// file it creates; and how it ends when it cannot go on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/session_recorder.hpp"

namespace {

using namespace orvalis::recording;

class SessionRecorderTest : public ::testing::Test {
 protected:
  SessionRecorderTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-recorder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~SessionRecorderTest() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<SessionRecorder> open(const std::string& path, SessionRecorder::Options options = {}) {
    auto opened = SessionRecorder::open(
        path,
        [this](const std::string& reason) {
          std::lock_guard lock(mutex_);
          failures_.push_back(reason);
        },
        options);
    if (auto* error = std::get_if<std::string>(&opened)) throw std::runtime_error(*error);
    return std::move(std::get<std::unique_ptr<SessionRecorder>>(opened));
  }

  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

  static std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

TEST_F(SessionRecorderTest, WritesEveryLineInOrderUnderANewHeaderAppendedToAnOwnerOnlyFile) {
  const auto path = dir_ / "session.jsonl";
  {
    std::ofstream(path) << "earlier line\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  auto recorder = open(path.string());
  recorder->connected(Feed::L2, "ABAT");
  // Two feeds at once, as the relay and LULD tasks do: every line lands, times never go back.
  std::thread luld([&] {
    for (int i = 0; i < 3000; ++i) recorder->frame(Feed::Luld, "luld " + std::to_string(i));
  });
  for (int i = 0; i < 3000; ++i) recorder->frame(Feed::L2, "l2 \"" + std::to_string(i) + "\"");
  luld.join();
  recorder->disconnected(Feed::L2);
  recorder->close();
  recorder->frame(Feed::L2, "after close");  // not recorded
  EXPECT_TRUE(failures().empty());
  EXPECT_EQ(recorder->lines_written(), 6003u);

  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 6004u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_TRUE(lines[1].starts_with(R"({"recording":"orvalis","version":1,"started":")")) << lines[1];
  EXPECT_EQ(lines[2].substr(lines[2].find(",")), R"(,"feed":"l2","event":"connected","symbol":"ABAT"})");
  EXPECT_EQ(lines.back().substr(lines.back().find(",")), R"(,"feed":"l2","event":"disconnected"})");
  std::int64_t last_ms = 0;
  int l2 = 0;
  int luld_seen = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto line = boost::json::parse(lines[i]).as_object();
    const auto ms = line.at("ms").as_int64();
    EXPECT_GE(ms, last_ms) << lines[i];
    last_ms = ms;
    if (!line.contains("text")) continue;
    if (line.at("feed").as_string() == "l2") {
      EXPECT_EQ(line.at("text").as_string(), "l2 \"" + std::to_string(l2++) + "\"");
    } else {
      EXPECT_EQ(line.at("text").as_string(), "luld " + std::to_string(luld_seen++));
    }
  }
  EXPECT_EQ(l2, 3000);
  EXPECT_EQ(luld_seen, 3000);

  // A new file is the owner's alone, whatever the umask.
  const auto fresh = dir_ / "fresh.jsonl";
  const mode_t old_mask = ::umask(0);
  open(fresh.string())->close();
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SessionRecorderTest, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  const auto path = (dir_ / "missing" / "session.jsonl").string();
  auto opened = SessionRecorder::open(path, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(std::get<std::string>(opened), "cannot open " + path + ": No such file or directory");
}

TEST_F(SessionRecorderTest, AFailedWriteEndsTheRecordingOnceWithTheReason) {
  auto recorder = open("/dev/full");  // every write fails with ENOSPC
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (failures().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  recorder->frame(Feed::L2, "x");
  recorder->close();
  EXPECT_EQ(failures(), std::vector<std::string>{"cannot write /dev/full: No space left on device"});
  EXPECT_FALSE(recorder->recording());
}

TEST_F(SessionRecorderTest, AFullQueueEndsTheRecordingAfterWritingWhatItHeld) {
  const auto path = dir_ / "session.jsonl";
  // A writer that waits a long time between batches, and room for fewer lines than a batch.
  auto recorder = open(path.string(), SessionRecorder::Options{.queue_capacity = 100,
                                                               .flush_period = std::chrono::seconds(60)});
  // The writer takes what is queued once, with the header, whenever its thread first runs
  // (on a loaded machine that can be well into the frames); after that only a full queue
  // wakes it. So frames go in until the recording stops.
  int sent = 0;
  while (recorder->recording() && sent < 100'000) recorder->frame(Feed::L2, std::to_string(sent++));
  EXPECT_FALSE(recorder->recording());
  recorder->close();
  EXPECT_EQ(failures(), std::vector<std::string>{"recording to " + path.string() +
                                                 " stopped: the writer fell 100 lines behind"});
  // The header, then every frame taken before the queue filled up, none missing: all but
  // the last one sent, which found the queue full.
  const auto lines = lines_of(path);
  ASSERT_GE(lines.size(), 101u);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(boost::json::parse(lines[i]).at("text").as_string(), std::to_string(i - 1));
  }
}

}  // namespace
