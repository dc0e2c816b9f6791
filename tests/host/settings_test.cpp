// The settings file: location, strict decoding, exact written form, permissions, the
// atomic replace, and the save_settings command.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "fifo.hpp"
#include "files/settings.hpp"
#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "sessions/commands.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::Fifo;
using orvalis::testing::finishes_within;
using orvalis::testing::HostFixture;
using orvalis::testing::LogCapture;
using orvalis::testing::read_file;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// These tests follow the settings file from its parts to the whole: the path, decoding, encoding
// and merging as plain functions, then reading and writing on disk, then the save_settings command
// in a session. The disk tests work in a temporary home of their own, with file_ at the same place
// below it that config_path_for_home gives. Pointing HOME at that directory is thus enough to make
// the command write where the test looks. HOME, the file size limit and the SIGXFSZ handler belong
// to the whole process, so a test that changes one puts it back.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Sorted because a directory iterator gives no fixed order. Comparing the full listing, rather
// than looking for one name, is what reveals a temporary file left behind by a write.
std::vector<std::string> directory_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigPath, FollowsHomeAndNeedsValidUtf8) {
  EXPECT_EQ(config_path_for_home("/home/ann"), fs::path("/home/ann/.config/quillmere/orvalis-gui.json"));
  // A null pointer is what getenv gives for an unset variable. It yields no path, just as a home
  // that is not valid UTF-8 does, while the two-byte letter below is valid and accepted.
  EXPECT_EQ(config_path_for_home(nullptr), std::nullopt);
  EXPECT_EQ(config_path_for_home("/home/\xff\xfe"), std::nullopt);
  EXPECT_NE(config_path_for_home("/home/j\xC3\xB6rg"), std::nullopt);
}

// An expected value of {} means nullopt, a rejected file. That differs from SavedSettings{}, which
// is a valid file that sets nothing.
struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<SavedSettings> expected;  // nullopt: the whole file is invalid
};

TEST(DecodeSavedSettings, AcceptsOnlyTheStrictForms) {
  // Shared by the object and array forms, which shows the order of the array's elements: remote,
  // api_key, luld_ws_url.
  const SavedSettings all{"ws://r", "k", "ws://l"};
  // One bad value rejects the whole file, so a good remote beside a numeric api_key is lost as
  // well. Repeats are treated by key: an ignored key such as theme may appear twice, but a known
  // one may not, even if one of its values is null. Invalid UTF-8 is rejected even under a key
  // that is otherwise ignored.
  const std::vector<DecodeCase> cases = {
      {"full object", R"({"remote":"ws://r","api_key":"k","luld_ws_url":"ws://l"})", all},
      {"keys in any order with spaces", " {\"luld_ws_url\" : \"ws://l\", \"remote\":\"ws://r\",\"api_key\":\"k\"}\n\t ", all},
      {"only remote", R"({"remote":"x"})", SavedSettings{"x", {}, {}}},
      {"null values are absent", R"({"remote":null,"api_key":null,"luld_ws_url":"u"})", SavedSettings{{}, {}, "u"}},
      {"empty object", "{}", SavedSettings{}},
      {"empty strings stay present", R"({"remote":"","api_key":""})", SavedSettings{"", "", {}}},
      {"extra keys ignored", R"({"remote":"x","theme":{"a":[1,2,{"b":true}]},"n":1.5,"theme":null})",
       SavedSettings{"x", {}, {}}},
      {"escapes and non-ASCII", R"({"remote":"ws://h/\u00e9\"q\"","api_key":"k\u00fc"})",
       SavedSettings{"ws://h/\xC3\xA9\"q\"", "k\xC3\xBC", {}}},
      {"array of three", R"(["ws://r","k","ws://l"])", all},
      {"array with nulls", R"([null,null,"u"])", SavedSettings{{}, {}, "u"}},
      // invalid as a whole
      {"api_key is a number", R"({"remote":"x","api_key":5})", {}},
      {"remote is a bool", R"({"remote":true})", {}},
      {"luld_ws_url is an object", R"({"luld_ws_url":{}})", {}},
      {"remote is an array", R"({"remote":["x"]})", {}},
      {"repeated key", R"({"remote":"a","remote":"b"})", {}},
      {"repeated key with null", R"({"api_key":null,"api_key":"k"})", {}},
      {"array of two", R"(["a","b"])", {}},
      {"array of four", R"(["a","b","c","d"])", {}},
      {"array with a number", R"(["a",1,"c"])", {}},
      {"array with a nested array", R"(["a",[],"c"])", {}},
      {"top-level string", R"("ws://r")", {}},
      {"top-level null", "null", {}},
      {"trailing text", R"({"remote":"x"} x)", {}},
      {"two documents", R"({"remote":"x"}{})", {}},
      {"broken JSON", R"({"remote":"x",})", {}},
      {"empty file", "", {}},
      {"invalid UTF-8 in a string", "{\"remote\":\"\xff\"}", {}},
      {"invalid UTF-8 under an ignored key", "{\"other\":\"\xc3\x28\"}", {}},
      {"comment", "{\"remote\":\"x\"} // note", {}},
  };
  // Each case is checked even after one fails, and its name in the output tells which it was.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_saved_settings(c.text), c.expected) << c.name;
  }
}

TEST(EncodeSavedSettings, WritesTheExactPrettyForm) {
  // An absent value is written as null rather than left out, so the file has all three keys. There
  // is no newline at the end, and slashes are not escaped.
  EXPECT_EQ(encode_saved_settings(SavedSettings{"ws://a:1/api/ws/l2?x=1", {}, "ws://b/luld"}),
            "{\n  \"remote\": \"ws://a:1/api/ws/l2?x=1\",\n  \"api_key\": null,\n  \"luld_ws_url\": \"ws://b/luld\"\n}");
  // Standard escapes, control characters as \u escapes, non-ASCII left as UTF-8.
  EXPECT_EQ(encode_saved_settings(SavedSettings{"q\"b\\s/\n\t\x01", "k\xC3\xA9y", ""}),
            "{\n  \"remote\": \"q\\\"b\\\\s/\\n\\t\\u0001\",\n  \"api_key\": \"k\xC3\xA9y\",\n  \"luld_ws_url\": \"\"\n}");
}

TEST(MergeSettings, SavedValuesWinEvenWhenEmpty) {
  const AppSettings options{"ws://opt/l2", "optkey", "ws://opt/luld"};
  EXPECT_EQ(merge_settings(SavedSettings{}, options), options);
  EXPECT_EQ(merge_settings(SavedSettings{"ws://saved", {}, {}}, options),
            (AppSettings{"ws://saved", "optkey", "ws://opt/luld"}));
  // An empty string is a value and replaces the option, while an absent one lets the option
  // through. This is why it matters that save_settings writes an empty key as null: read back, it
  // is absent, and a key given as an option applies again.
  EXPECT_EQ(merge_settings(SavedSettings{"", "", ""}, options), (AppSettings{"", "", ""}));
  EXPECT_EQ(merge_settings(SavedSettings{{}, "k", {}}, AppSettings{"r", {}, "l"}), (AppSettings{"r", "k", "l"}));
}

class SettingsFile : public ::testing::Test {
 protected:
  TempDir home_;
  // Built from home_, which must therefore stay declared before it.
  fs::path file_ = home_.path() / ".config" / "quillmere" / "orvalis-gui.json";
};

TEST_F(SettingsFile, WriteCreatesDirectoriesAndA0600FileThatReadsBack) {
  const SavedSettings saved{"ws://r/l2", "secret", "ws://r/luld"};
  ASSERT_EQ(write_saved_settings(file_, saved), std::nullopt);
  EXPECT_EQ(read_file(file_), encode_saved_settings(saved));
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(read_saved_settings(file_), saved);
  // The settings file is alone in its directory, so the write left no temporary file beside it.
  EXPECT_EQ(directory_entries(file_.parent_path()), std::vector<std::string>{"orvalis-gui.json"});
}

TEST_F(SettingsFile, WriteNarrowsAnExistingWiderFile) {
  write_file(file_, "{\"remote\":\"old\"}");
  // The mode is set explicitly because the one a new file gets depends on the umask of the process
  // running the test.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(write_saved_settings(file_, SavedSettings{"new", {}, "l"}), std::nullopt);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(read_saved_settings(file_).remote, "new");
}

TEST_F(SettingsFile, UnreadableOrInvalidFilesCountAsEmpty) {
  LogCapture log;
  EXPECT_EQ(read_saved_settings(file_), SavedSettings{});  // missing
  write_file(file_, "{\"remote\":\"x\",\"api_key\":5}");
  EXPECT_EQ(read_saved_settings(file_), SavedSettings{});
  write_file(file_, "{\"remote\":\"x\",");
  EXPECT_EQ(read_saved_settings(file_), SavedSettings{});
  // Covers the missing file and the two invalid ones above. The directory case comes after this
  // check, which therefore says nothing about its log lines.
  EXPECT_TRUE(log.lines().empty()) << log.dump();  // none of these is worth a line
  // The regular file has to go first, since a directory cannot be created at a path that is taken.
  fs::remove(file_);
  fs::create_directories(file_);  // a directory where the file should be
  EXPECT_EQ(read_saved_settings(file_), SavedSettings{});
}

// What no settings file can be: a FIFO (whose open would wait for a writer before any
// window or log line) or a file far too large (read whole, it cost seconds and gigabytes).
// Either is ignored at once, with one WARN line naming it.
TEST_F(SettingsFile, AFifoOrAnOversizedFileIsIgnoredAtOnceWithOneWarning) {
  LogCapture log;
  {
    // Kept in a scope of its own so that the FIFO is finished with before the same path is written
    // as a regular file. Opening a FIFO for writing waits until there is a reader.
    const Fifo fifo(file_);
    // Starts with a value the read cannot give, so the comparison with empty settings proves that
    // the read ran and returned.
    SavedSettings read{"not read", {}, {}};
    // The time limit turns a read that blocks on the FIFO into a failed test instead of a hanging
    // one.
    ASSERT_TRUE(finishes_within(std::chrono::seconds(10), fifo, [&] { read = read_saved_settings(file_); }));
    EXPECT_EQ(read, SavedSettings{});
  }
  // Valid settings, padded past the bound with white space the decoder would skip.
  write_file(file_, R"({"remote":"ws://big"})" + std::string(kMaxSettingsFileBytes, ' '));
  // The object takes 21 bytes and the padding 65536, so the file has 65557. As its content is
  // valid, only the size can be the reason that the remote is missing here.
  EXPECT_EQ(read_saved_settings(file_), SavedSettings{});
  const std::string name = "Settings file " + file_.string();
  EXPECT_EQ(log.count(spdlog::level::warn, name + " is not a regular file: ignored, the options apply"), 1u)
      << log.dump();
  EXPECT_EQ(log.count(spdlog::level::warn, name + " is larger than 65536 bytes: ignored, the options apply"), 1u)
      << log.dump();
  // The total rules out further lines, such as a second warning for the same file.
  EXPECT_EQ(log.lines().size(), 2u) << log.dump();
}

TEST_F(SettingsFile, DirectoryCreationFailureIsReportedAsTheOsError) {
  // A plain file where a directory is needed makes the creation fail with ENOTDIR, which is 20 on
  // Linux. Unlike withdrawn permissions, this also stops a test run as root.
  write_file(home_.path() / ".config", "a file in the way");
  EXPECT_EQ(write_saved_settings(file_, SavedSettings{"r", {}, "l"}), "Not a directory (os error 20)");
}

// A write that fails part-way (here: the file size limit) must leave the previous file
// as it was and no temporary file behind.
TEST_F(SettingsFile, FailedWriteLeavesTheOldFileIntact) {
  const SavedSettings old{"ws://old", "oldkey", "ws://old/luld"};
  ASSERT_EQ(write_saved_settings(file_, old), std::nullopt);
  const std::string before = read_file(file_);

  struct rlimit saved_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, so this has to come before the limit is lowered.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved_limit;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again without privileges. The 200-character remote alone is far beyond 16 bytes, so the write
  // cannot complete.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto error = write_saved_settings(file_, SavedSettings{std::string(200, 'x'), {}, "l"});
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  // The signal handling returns after the limit, and both before the checks: a failure report
  // going to a file would be cut by the limit too.
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(error, "File too large (os error 27)");
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(directory_entries(file_.parent_path()), std::vector<std::string>{"orvalis-gui.json"});
}

// The command finds its file through HOME, so each test sets that variable first, for its own
// scope only.
class SaveSettingsCommand : public HostFixture {
 protected:
  TempDir home_;
  fs::path file_ = home_.path() / ".config" / "quillmere" / "orvalis-gui.json";
};

TEST_F(SaveSettingsCommand, PutsSettingsInForceAndWritesAnEmptyKeyAsNull) {
  ScopedEnv home("HOME", home_.path().string());
  ASSERT_EQ(on_session([&](SessionState& s) { return save_settings(s, "ws://new/l2", "", "ws://new/luld"); }), std::nullopt);
  EXPECT_EQ(read_file(file_),
            "{\n  \"remote\": \"ws://new/l2\",\n  \"api_key\": null,\n  \"luld_ws_url\": \"ws://new/luld\"\n}");
  // The two places differ on purpose: the file holds null for the empty key, while the settings in
  // force give it back as an empty string.
  const SettingsPayload got = on_session([](SessionState& s) { return get_settings(s); });
  EXPECT_EQ(got.remote, "ws://new/l2");
  EXPECT_EQ(got.api_key, "");
  EXPECT_EQ(got.luld_ws_url, "ws://new/luld");

  // A key is kept exactly as typed, blanks included.
  ASSERT_EQ(on_session([&](SessionState& s) { return save_settings(s, "r", " k ", "l"); }), std::nullopt);
  EXPECT_EQ(on_session([](SessionState& s) { return get_settings(s); }).api_key, " k ");
  EXPECT_EQ(read_saved_settings(file_).api_key, " k ");
  // Not connected: nothing was started.
  EXPECT_EQ(handle_->count("connection-status"), 0u);
}

TEST_F(SaveSettingsCommand, WithoutHomeChangesOnlyTheSettingsInForce) {
  ScopedEnv home("HOME", std::nullopt);
  // Without HOME there is no path to write to. That does not count as an error: the command
  // returns nullopt and the new settings hold for the running program.
  ASSERT_EQ(on_session([&](SessionState& s) { return save_settings(s, "ws://mem", "key", "ws://mem/luld"); }), std::nullopt);
  const SettingsPayload got = on_session([](SessionState& s) { return get_settings(s); });
  EXPECT_EQ(got.remote, "ws://mem");
  EXPECT_EQ(got.api_key, "key");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SaveSettingsCommand, AWriteFailureIsReturnedAfterTheSettingsChanged) {
  ScopedEnv home("HOME", home_.path().string());
  write_file(home_.path() / ".config", "in the way");
  EXPECT_EQ(on_session([&](SessionState& s) { return save_settings(s, "ws://x", "k", "ws://y"); }), "Not a directory (os error 20)");
  // The new settings are in force although the write failed and its error was returned, so a
  // failed save is not rolled back.
  EXPECT_EQ(on_session([](SessionState& s) { return get_settings(s); }).remote, "ws://x");
}

}  // namespace
}  // namespace orvalis_gui
