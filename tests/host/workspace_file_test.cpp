// workspace.json and the layouts: the text round trip, strict reading with its bounds, the
// layout names that are refused, a damaged or foreign workspace set aside under a free name,
// and which windows the ledger keeps as the program ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "fifo.hpp"
#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "window_ledger.hpp"
#include "workspace_file.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::LogCapture;
using orvalis::testing::read_file;
using orvalis::testing::RecordingHandle;
using orvalis::testing::ScopedEnv;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// Only the symbol differs from the defaults of SavedWindow. The refusal cases further down lean on
// those defaults: they search the encoded text for fragments such as "depth":15 or "zoom":1, so a
// changed default makes the search throw.
SavedWindow window_on(std::string symbol) {
  SavedWindow w;
  w.symbol = std::move(symbol);
  return w;
}

// Two windows at opposite ends: the first fills every field the tests here save, so that one lost
// on the way shows as a difference, while the second has an empty symbol, no position and
// otherwise defaults. A window without a symbol must survive the round trip too.
std::vector<SavedWindow> two_windows() {
  SavedWindow a = window_on("AAPL");
  a.depth = 25;
  a.stats_visible = false;
  a.luld_enabled = true;
  a.always_on_top = true;
  // The negative y is meant: a position may lie below zero and has to be read back with its sign.
  a.geometry = WindowGeometry{10, -20, 800, 600};
  a.view = WindowView{"blue", 1.25, true, 0.3};
  a.tape_filter = orvalis::tape::TapeFilter{500, std::vector<std::string>{"ARCA", "NSDQ"}};
  SavedWindow b = window_on("");
  b.geometry = WindowGeometry{std::nullopt, std::nullopt, 500, 300};  // Wayland: the size alone
  return {a, b};
}

// The directory iterator gives names in no specified order, so they are sorted before a test
// compares the whole list.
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

TEST(WorkspaceFileText, RoundTripsEveryWindowValue) {
  const auto windows = two_windows();
  const std::string text = encode_workspace(windows);
  // rfind with position 0 can match only at the very start, so this checks the prefix: the marker
  // and its number come before the windows.
  EXPECT_EQ(text.rfind("{\"orvalis_workspace\":1,\"windows\":[\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"zoom\":1.25,"), std::string::npos) << text;  // never 1.25E0
  auto decoded = decode_workspace(text);
  // The message is built only when the assertion fails, that is, when the variant does hold the
  // error text; on success that std::get would throw.
  ASSERT_TRUE(std::holds_alternative<std::vector<SavedWindow>>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<std::vector<SavedWindow>>(decoded), windows);
}

TEST(WorkspaceFileText, RefusesWhatIsNoWorkspaceOrOutOfRange) {
  // The valid text from which most cases below are made, each by one replacement, so that a
  // refusal can come from that change alone.
  const std::string good = encode_workspace({window_on("AAPL")});
  // Swaps the first occurrence of a fragment in a copy of the valid text. A fragment that is not
  // there throws, since otherwise the case would quietly test the unchanged text. The deduced
  // return type is a plain string, so the result is copied out before the local goes.
  auto with = [&good](std::string_view from, std::string_view to) {
    std::string text = good;
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from));
    return text.replace(at, from.size(), to);
  };
  std::string many = "{\"orvalis_workspace\":1,\"windows\":[";
  // Counting from 0 through 32 makes 33 windows, one over the limit. Each is an empty object,
  // which would be refused for its missing fields as well, so the expected message shows that the
  // count is what gets reported.
  for (int i = 0; i <= 32; ++i) many += std::string(i ? "," : "") + "{}";
  many += "]}";
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"{\"orvalis_workspace\":1,", "not valid JSON"},
      {"{\"alerts\":[]}", "no \"orvalis_workspace\" marker"},
      {with("\"orvalis_workspace\":1", "\"orvalis_workspace\":2"), "another form"},
      {"{\"orvalis_workspace\":1,\"windows\":[]}", "no window"},
      {many, "more than 32 windows"},
      {with("\"AAPL\"", "\"A\\u001bB\""), "window 1: `symbol`"},
      {with("\"depth\":15", "\"depth\":0"), "window 1: `depth`"},
      {with("\"depth\":15", "\"depth\":\"15\""), "window 1: `depth`"},
      {with("\"zoom\":1", "\"zoom\":3"), "window 1: `zoom` is not a number from 0.5 to 2"},
      {with("\"chart_split\":0.4", "\"chart_split\":0.99"), "window 1: `chart_split`"},
      {with("\"link_group\":\"none\"", "\"link_group\":\"purple\""), "window 1: The link group must be one of"},
      {with("\"x\":null", "\"x\":1e9"), "window 1: `x`"},
      {with("\"tape_filter\":null", "\"tape_filter\":{\"min_size\":-1,\"exchanges\":null}"), "`tape_filter`: `min_size`"},
      {with("\"tape_filter\":null", "\"tape_filter\":{\"min_size\":5,\"exchanges\":[\"\"]}"), "`tape_filter`: An exchange name cannot be empty"},
      {with("\"stats_visible\":true,", ""), "window 1: `stats_visible` is not a boolean"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_workspace(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.text;
    // The problem need only occur somewhere in the message, and the window's number in it counts
    // from 1.
    EXPECT_NE(std::get<std::string>(decoded).find(c.problem), std::string::npos)
        << std::get<std::string>(decoded) << " for " << c.text.substr(0, 200);
  }
  // The tape's filter may be left out, as a file written before it was kept.
  EXPECT_TRUE(std::holds_alternative<std::vector<SavedWindow>>(decode_workspace(with(",\"tape_filter\":null", ""))));
  // Symbols are normalised as everywhere else.
  auto lower = decode_workspace(with("\"AAPL\"", "\" aapl \""));
  ASSERT_TRUE(std::holds_alternative<std::vector<SavedWindow>>(lower));
  EXPECT_EQ(std::get<std::vector<SavedWindow>>(lower)[0].symbol, "AAPL");
}

TEST(LayoutNames, RefusesWhatIsEmptyTooLongOrCouldLeaveTheFolder) {
  // A dot is fine inside a name, as in "open 9.30"; only a leading one is refused below.
  for (const char* good : {"Morning", "open 9.30", "gap-ups_2", "a"}) EXPECT_EQ(layout_name_refusal(good), std::nullopt) << good;
  // Where a name breaks two rules the expected text fixes which is told: "../settings" starts with
  // a dot but is refused for its slash, while ".." has only permitted characters and so reaches
  // the rule on the first one. The 65 letters are one over the limit.
  const struct {
    std::string name;
    const char* refusal;
  } bad[] = {
      {"", "A layout needs a name"},
      {std::string(65, 'a'), "A layout name has at most 64 characters"},
      {"../settings", "A layout name may hold only letters, digits, spaces, '-', '_' and '.'"},
      {"a/b", "A layout name may hold only letters, digits, spaces, '-', '_' and '.'"},
      {"x\ny", "A layout name may hold only letters, digits, spaces, '-', '_' and '.'"},
      {"..", "A layout name may not start with '.' or begin or end with a space"},
      {".hidden", "A layout name may not start with '.' or begin or end with a space"},
      {" morning", "A layout name may not start with '.' or begin or end with a space"},
  };
  for (const auto& c : bad) EXPECT_EQ(layout_name_refusal(c.name), std::string(c.refusal)) << c.name;
}

TEST(WorkspaceFilePlaces, LieBesideTheSettingsFile) {
  ScopedEnv home("HOME", "/home/ann");
  EXPECT_EQ(workspace_path(), fs::path("/home/ann/.config/quillmere/workspace.json"));
  EXPECT_EQ(layouts_folder(), fs::path("/home/ann/.config/quillmere/layouts"));
  EXPECT_EQ(layout_file(*layouts_folder(), "Morning"), fs::path("/home/ann/.config/quillmere/layouts/Morning.json"));
}

TEST(WorkspaceFileOnDisk, IsWrittenAtomicallyWithMode0600AndReadBack) {
  TempDir dir;
  // The cfg folder does not exist yet, so saving has to create it.
  const fs::path file = dir.path() / "cfg" / "workspace.json";
  ASSERT_EQ(save_windows(file, two_windows()), std::nullopt);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"workspace.json"});  // no temporary left
  EXPECT_EQ(load_workspace(file), two_windows());
  // A file that does not exist has an alternative of its own in the result, so a caller can tell
  // it from a file holding windows.
  EXPECT_TRUE(std::holds_alternative<NoSavedFile>(read_saved_windows(dir.path() / "none.json")));
}

TEST(WorkspaceFileOnDisk, ADamagedOrForeignFileIsSetAsideUnderAFreeNameWithOneWarning) {
  TempDir dir;
  const fs::path file = dir.path() / "workspace.json";
  // Takes the first name a damaged file would be given, so the loads below must look for another.
  write_file(dir.path() / "workspace.json.bad", "an older damaged one");
  // One text for each way to be refused: JSON cut short, valid JSON without the marker, and a file
  // one byte over the size limit.
  for (const std::string& text : {std::string("{\"windows\":"), std::string("{\"alerts\":[]}"),
                                 std::string(kMaxWorkspaceFileBytes + 1, ' ')}) {
    write_file(file, text);
    // A new capture in each pass, so the single warning is counted per load and not summed over
    // the three.
    LogCapture log;
    EXPECT_TRUE(load_workspace(file).empty());
    EXPECT_EQ(warnings(log), 1u);
    EXPECT_FALSE(fs::exists(file));
  }
  // The earlier copy is kept; each later one took the next free name.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"workspace.json.bad", "workspace.json.bad.1",
                                                           "workspace.json.bad.2", "workspace.json.bad.3"}));
  EXPECT_EQ(read_file(dir.path() / "workspace.json.bad"), "an older damaged one");
  // The second text of the loop sits under the second free name, so contents and names went
  // together in order.
  EXPECT_EQ(read_file(dir.path() / "workspace.json.bad.2"), "{\"alerts\":[]}");
}

TEST(WorkspaceFileOnDisk, AFifoIsNeverWaitedOnAndLeftWhereItIs) {
  TempDir dir;
  const fs::path file = dir.path() / "workspace.json";
  // Opening a FIFO to read normally blocks until a writer opens it, so a load that treated this
  // path as a plain file could hang; hence the time limit below.
  orvalis::testing::Fifo fifo(file);
  LogCapture log;
  EXPECT_TRUE(orvalis::testing::finishes_within(std::chrono::seconds(10), fifo, [&] { EXPECT_TRUE(load_workspace(file).empty()); }));
  EXPECT_EQ(warnings(log), 1u);
  // Unlike a damaged file, it is not renamed.
  EXPECT_TRUE(fs::exists(file));
}

// Windows the trader closes while others stay open are forgotten; the last one to close, or
// every window open when the program ends all at once, stays.
TEST(WindowLedger, KeepsTheWindowsOpenAtTheEnd) {
  // The windows' handles, held as the shell holds them while a window is open: the ledger
  // holds them weakly.
  std::vector<std::shared_ptr<RecordingHandle>> held;
  // Gives each window its own x, by which the lists below show whose geometry was read. The handle
  // is also kept in the outer vector, because with only the ledger's weak reference it would be
  // gone once the caller's temporary was.
  auto handle = [&held](int x) {
    auto h = std::make_shared<RecordingHandle>(1);
    h->set_geometry(WindowGeometry{x, 0, 600, 400});
    held.push_back(h);
    return h;
  };
  // Joins what came through update with what came from the handle: id 1 in the first block, with
  // symbol S1 and x 100, reads "S1@100". Every handle made here has a geometry, which the
  // dereference needs.
  auto symbols = [](const WindowLedger& ledger) {
    std::vector<std::string> out;
    for (const auto& w : ledger.windows()) out.push_back(w.symbol + "@" + std::to_string(w.geometry->x.value_or(-1)));
    return out;
  };
  {
    WindowLedger ledger;
    for (std::uint64_t id : {1, 2, 3}) {
      ledger.opened(id, handle(static_cast<int>(id) * 100));
      ledger.update(id, window_on("S" + std::to_string(id)));
    }
    // Two others are still open, so this one is forgotten.
    ledger.closed(2);
    EXPECT_EQ(symbols(ledger), (std::vector<std::string>{"S1@100", "S3@300"}));
    // Window 1 is still open at this point, so 3 is dropped as 2 was; the order of these two
    // closes decides which window is kept.
    ledger.closed(3);
    ledger.closed(1);  // the last window: the program ends with it
    EXPECT_EQ(symbols(ledger), (std::vector<std::string>{"S1@100"}));
  }
  {
    WindowLedger ledger;
    for (std::uint64_t id : {1, 2}) {
      ledger.opened(id, handle(static_cast<int>(id)));
      ledger.update(id, window_on("S" + std::to_string(id)));
    }
    // From here on a close no longer forgets. Without this call closing 2 while 1 is open would
    // drop it, as in the first block, and only "S1@1" would remain.
    ledger.end();  // Ctrl+Q or a signal
    ledger.closed(2);
    ledger.closed(1);
    // An update for an id the ledger was never given adds no window: the list below still has just
    // the two.
    ledger.update(7, window_on("NEVER OPENED"));
    EXPECT_EQ(symbols(ledger), (std::vector<std::string>{"S1@1", "S2@2"}));
  }
}

}  // namespace
}  // namespace orvalis_gui
