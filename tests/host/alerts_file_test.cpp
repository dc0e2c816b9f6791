// The alerts file: its place, its text, strict reading, a damaged or foreign file set
// aside and never written over, and the atomic replace.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include "alerts/alerts_file.hpp"
#include "fifo.hpp"
#include "host_test_support.hpp"
#include "log_capture.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::alerts::Alert;
using orvalis::alerts::AlertKind;
using orvalis::testing::Fifo;
using orvalis::testing::finishes_within;
using orvalis::testing::LogCapture;
using orvalis::testing::read_file;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// The entries differ in kind, repeat and armed, and mix whole and fractional values. The last one
// is disarmed, so a round trip that armed everything on loading would not compare equal.
const std::vector<Alert> kAlerts = {
    {"a1b2c3d4e5f6", "ABAT", AlertKind::PriceAbove, 10.5, false, true},
    {"0f0f0f0f0f0f", "BRK.B", AlertKind::LargePrint, 10000, true, true},
    {"fired0000001", "ABAT", AlertKind::LuldNear, 1.5, false, false},
};

// The iteration order of a directory is unspecified, so the names are sorted before they are
// compared. Comparing the whole list catches a leftover temporary file as well as a missing one.
// The iterator throws when the folder does not exist.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t warnings(const LogCapture& log) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.level == spdlog::level::warn; }));
}

TEST(AlertsPath, LiesBesideTheSettingsFile) {
  {
    // The inner block ends this override before the next one begins, so the two do not overlap.
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(alerts_path(), fs::path("/home/ann/.config/quillmere/alerts.json"));
    EXPECT_EQ(alerts_path()->parent_path(), config_path()->parent_path());
  }
  // Without HOME the answer is no path at all, not one relative to the working directory.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(alerts_path(), std::nullopt);
}

TEST(AlertsFileText, OneAlertALineInTheOrderAdded) {
  // An empty list stays on a single line; the line breaks inside the brackets come only with
  // entries, and the text ends with a newline either way.
  EXPECT_EQ(encode_alerts_file({}), "{\"alerts\":[]}\n");
  EXPECT_EQ(encode_alerts_file({kAlerts[0], kAlerts[2]}),
            "{\"alerts\":[\n"
            "{\"id\":\"a1b2c3d4e5f6\",\"symbol\":\"ABAT\",\"kind\":\"price_above\",\"value\":10.5,\"repeat\":false,"
            "\"armed\":true},\n"
            "{\"id\":\"fired0000001\",\"symbol\":\"ABAT\",\"kind\":\"luld_near\",\"value\":1.5,\"repeat\":false,"
            "\"armed\":false}\n"
            "]}\n");
  const auto decoded = decode_alerts_file(encode_alerts_file(kAlerts));
  // The message after << is evaluated only when the check fails, which is when the variant holds
  // the reason; std::get on the other alternative would throw.
  ASSERT_TRUE(std::holds_alternative<std::vector<Alert>>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<std::vector<Alert>>(decoded), kAlerts);
}

TEST(AlertsFileText, ReadsOnlyValidAlertsFiles) {
  // A complete valid entry, reused below where the fault lies around it: a cut-off list, a bare
  // array and the same id twice.
  const std::string ok = R"({"id":"x1","symbol":"ABAT","kind":"price_below","value":9,"repeat":false,"armed":true})";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // empty: valid
  };
  // Each reason is the start of the expected text. Entries are counted from 1, so a fault in the
  // first reads "alert 1", and the repeated id is blamed on the second, where it shows up. The
  // byte 0xff cannot occur in UTF-8, which makes that text fail as JSON before its keys matter.
  const std::vector<Case> cases = {
      {"empty list", R"({"alerts":[]})", ""},
      {"extra keys ignored, integer value, symbol normalised",
       R"({"version":2,"alerts":[{"id":"x1","symbol":" abat ","kind":"price_below","value":9,"repeat":false,"armed":true,"note":"n"}]})",
       ""},
      {"empty file", "", "not valid JSON"},
      {"truncated", "{\"alerts\":[" + ok, "not valid JSON"},
      {"invalid UTF-8", "{\"alerts\":[],\"x\":\"\xff\"}", "not valid JSON"},
      {"the settings file", R"({"remote":"ws://r","api_key":null,"luld_ws_url":"ws://l"})", "not an alerts file"},
      {"an array", "[" + ok + "]", "not an alerts file"},
      {"alerts not an array", R"({"alerts":{}})", "not an alerts file"},
      {"an alert not an object", R"({"alerts":[[]]})", "alert 1: not an object"},
      {"armed missing", R"({"alerts":[{"id":"x1","symbol":"A","kind":"price_below","value":9,"repeat":false}]})",
       "alert 1: `armed` is not a boolean"},
      {"value a string", R"({"alerts":[{"id":"x1","symbol":"A","kind":"price_below","value":"9","repeat":false,"armed":true}]})",
       "alert 1: `value` is not a number"},
      {"unknown kind", R"({"alerts":[{"id":"x1","symbol":"A","kind":"volume","value":9,"repeat":false,"armed":true}]})",
       "alert 1: `kind` volume is unknown"},
      {"negative value", R"({"alerts":[{"id":"x1","symbol":"A","kind":"price_below","value":-9,"repeat":false,"armed":true}]})",
       "alert 1: `value` is not a positive finite number"},
      {"blank symbol", R"({"alerts":[{"id":"x1","symbol":" ","kind":"price_below","value":9,"repeat":false,"armed":true}]})",
       "alert 1: `symbol` is not a symbol that is not empty"},
      {"id twice", "{\"alerts\":[" + ok + "," + ok + "]}", "alert 2: `id` x1 appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_alerts_file(c.text);
    if (c.reason.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::vector<Alert>>(decoded)) << std::get<std::string>(decoded);
      // With an empty list this loop checks nothing; the other valid case proves that " abat " is
      // trimmed and put in upper case.
      for (const auto& alert : std::get<std::vector<Alert>>(decoded)) EXPECT_EQ(alert.symbol, "ABAT");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
      // Only the start is compared, because details may follow the reason.
      EXPECT_TRUE(std::get<std::string>(decoded).starts_with(c.reason)) << std::get<std::string>(decoded);
    }
  }
}

// Members are built in declaration order, so home_ must stay before dir_, and dir_ before file_.
// Both paths are just names here; the fixture itself creates neither the folder nor the file.
class AlertsFileOnDisk : public ::testing::Test {
 protected:
  TempDir home_;
  fs::path dir_ = home_.path() / ".config" / "quillmere";
  fs::path file_ = dir_ / "alerts.json";
  LogCapture log_;
};

TEST_F(AlertsFileOnDisk, SavesA0600FileThatLoadsBackWithFiredAlertsDisarmed) {
  AlertsFile store(file_);
  EXPECT_TRUE(store.load().empty());  // no file yet: nothing, and nothing said
  // save returns an optional error text, so nullopt means success.
  ASSERT_EQ(store.save(kAlerts), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"alerts.json"});

  // A second object has no memory of the save, so what it returns must come from the disk.
  AlertsFile after_restart(file_);
  EXPECT_EQ(after_restart.load(), kAlerts);
  EXPECT_EQ(warnings(log_), 0u) << log_.dump();
}

TEST_F(AlertsFileOnDisk, WithoutALocationKeepsNothingAndSavingSucceeds) {
  // No path is a valid state: save reports success although nothing is stored, so callers need no
  // special case for it.
  AlertsFile store(std::nullopt);
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(store.save(kAlerts), std::nullopt);
}

TEST_F(AlertsFileOnDisk, ADamagedFileIsSetAsideOnceAndNeverWrittenOver) {
  // The text stops in the middle of a key, as a write cut short would leave it.
  const std::string damaged = "{\"alerts\":[{\"id\":\"x1\",\"sym";
  write_file(file_, damaged);
  AlertsFile store(file_);
  EXPECT_TRUE(store.load().empty());
  // Loading itself does the renaming; the original name is free before any save.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"alerts.json.bad"});
  EXPECT_EQ(read_file(dir_ / "alerts.json.bad"), damaged);
  ASSERT_EQ(warnings(log_), 1u) << log_.dump();
  const std::string line = log_.lines()[0].text;
  // Parser details may stand between the reason and the closing bracket, so the start and the end
  // of the line are checked apart.
  EXPECT_TRUE(line.starts_with("Alerts file " + file_.string() + " is damaged (not valid JSON")) << line;
  EXPECT_TRUE(line.ends_with("): kept as " + (dir_ / "alerts.json.bad").string() + ", starting with no alerts")) << line;

  // The next save makes a new file and leaves the damaged one alone.
  ASSERT_EQ(store.save({kAlerts[0]}), std::nullopt);
  EXPECT_EQ(AlertsFile(file_).load(), std::vector<Alert>{kAlerts[0]});
  EXPECT_EQ(read_file(dir_ / "alerts.json.bad"), damaged);
}

TEST_F(AlertsFileOnDisk, EarlierDamagedFilesAreKeptAndTheNextFreeNameTaken) {
  write_file(dir_ / "alerts.json.bad", "first");
  write_file(dir_ / "alerts.json.bad.1", "second");
  // Valid JSON without an alerts list counts as foreign. With .bad and .bad.1 taken, it must land
  // in .bad.2.
  write_file(file_, R"({"remote":"ws://r"})");  // a foreign file
  AlertsFile store(file_);
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(read_file(dir_ / "alerts.json.bad"), "first");
  EXPECT_EQ(read_file(dir_ / "alerts.json.bad.1"), "second");
  EXPECT_EQ(read_file(dir_ / "alerts.json.bad.2"), R"({"remote":"ws://r"})");
  // The file is moved, not copied, which leaves its old name free.
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(warnings(log_), 1u) << log_.dump();
}

TEST_F(AlertsFileOnDisk, AFileThatCannotBeSetAsideStaysAsItIs) {
  write_file(dir_ / "alerts.json.bad", "0");
  // Together with the plain .bad this takes ten names, .bad.1 to .bad.9 being the numbered ones,
  // and leaves none to move to.
  for (int i = 1; i < 10; ++i) write_file(dir_ / ("alerts.json.bad." + std::to_string(i)), std::to_string(i));
  write_file(file_, "not json");
  AlertsFile store(file_);
  EXPECT_TRUE(store.load().empty());
  EXPECT_EQ(warnings(log_), 1u) << log_.dump();
  EXPECT_NE(log_.lines()[0].text.find("could not be set aside (every .bad name is taken)"), std::string::npos);
  // Saving has to fail here, since a replace would destroy the only copy of the unread text.
  EXPECT_TRUE(store.save(kAlerts).has_value());
  EXPECT_EQ(read_file(file_), "not json");
}

TEST_F(AlertsFileOnDisk, AnUnreadableOrOversizedFile) {
  fs::create_directories(file_);  // a folder where the file should be: cannot be read
  AlertsFile unreadable(file_);
  EXPECT_TRUE(unreadable.load().empty());
  EXPECT_TRUE(unreadable.save(kAlerts).has_value());
  EXPECT_TRUE(fs::is_directory(file_));
  // The folder is empty, so a plain remove is enough; it frees the name for the FIFO.
  fs::remove(file_);

  // A FIFO is not waited on (the start would hang on the main thread) and stays as it is.
  {
    const Fifo fifo(file_);
    AlertsFile store(file_);
    // Starting with entries makes the later empty check meaningful: it passes only if load ran and
    // its result was assigned.
    std::vector<Alert> loaded = kAlerts;
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
    // limit of ten seconds.
    ASSERT_TRUE(finishes_within(std::chrono::seconds(10), fifo, [&] { loaded = store.load(); }));
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(store.save(kAlerts).has_value());
    // The FIFO keeps its name and no .bad file appears: unlike damaged text, it is not set aside.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"alerts.json"});
    EXPECT_EQ(log_.count(spdlog::level::warn, "Alerts file " + file_.string() +
                                                  " cannot be read (not a regular file): starting with no alerts, "
                                                  "and the file is left as it is"),
              2u)  // the folder's and the FIFO's
        << log_.dump();
  }

  // One byte over the limit is the smallest size that must be refused.
  write_file(file_, std::string(kMaxAlertsFileBytes + 1, ' '));
  AlertsFile oversized(file_);
  EXPECT_TRUE(oversized.load().empty());
  EXPECT_TRUE(fs::exists(dir_ / "alerts.json.bad"));
  // The folder and the FIFO gave one warning each, and the oversized file adds the third.
  EXPECT_EQ(warnings(log_), 3u) << log_.dump();
}

// A write that fails part-way (here: the file size limit) leaves the previous file as it
// was, and no temporary file behind.
TEST_F(AlertsFileOnDisk, AFailedWriteLeavesTheOldFileIntact) {
  AlertsFile store(file_);
  ASSERT_EQ(store.save(kAlerts), std::nullopt);
  const std::string before = read_file(file_);

  std::vector<Alert> many;
  // repeat and armed are left to their defaults. Two hundred entries need far more room than the
  // three saved before, so the write must hit the limit set below.
  for (int i = 0; i < 200; ++i) many.push_back({"id" + std::to_string(i), "ABAT", AlertKind::PriceAbove, 1.0 + i});
  struct rlimit saved_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails with
  // EFBIG and save can report it.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved_limit;
  // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to the whole process, so the result is kept and checked only after limit and
  // signal handler are restored. A failing check before that could leave later tests restricted.
  const auto error = store.save(many);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  std::signal(SIGXFSZ, previous);

  // EFBIG is number 27 on Linux, so the expected text is tied to that platform.
  EXPECT_EQ(error, "File too large (os error 27)");
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"alerts.json"});
}

}  // namespace
}  // namespace orvalis_gui
