// The window's tape on the host: the filter it keeps and tells the page (every trade still
// reaches the page, the profile and the alerts), the export of the connection's trades as
// CSV and its refusals, the venue shares while the panel is shown, and the print sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "alert_notifier.hpp"
#include "host_test_support.hpp"
#include "program/startup.hpp"
#include "scripted_relay.hpp"
#include "sessions/tape_commands.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::json;
using orvalis::testing::RecordedEvent;
using orvalis::testing::ScriptedRelay;
using orvalis::testing::TempDir;

// Drives a window's session by its commands while a scripted relay plays depth and trade lines to
// it, then checks the replies, the events recorded on the handle and the files written. A test
// builds its script, starts the relay, calls start() with the relay's URL and sends "connect";
// trades then arrive on their own, so a test waits for an event before it checks what follows from
// it. Recorded events pile up until clear_events, which is why counts run on over reconnects. The
// notifier given to the workspace counts chimes under a mutex, so a test can read the count while
// the session is at work.
class ChimeCounter final : public AlertNotifier {
 public:
  void notify(std::string, std::string, std::string) override {}
  void chime() override {
    std::lock_guard lock(mutex_);
    ++chimes_;
  }
  int chimes() const {
    std::lock_guard lock(mutex_);
    return chimes_;
  }

 private:
  mutable std::mutex mutex_;
  int chimes_ = 0;
};

// Builds one script line, ending in the newline that separates it from the next. std::to_string
// writes six decimals, so 10.02 goes out as 10.020000, the same number once parsed. Side and
// exchange are pasted in unescaped and must hold nothing that JSON would need escaped.
std::string depth_line(const char* side, double price, int size, const char* exchange, int position) {
  return R"({"send":{"type":"depth","position":)" + std::to_string(position) + R"(,"operation":0,"side":")" + side +
         R"(","price":)" + std::to_string(price) + R"(,"size":)" + std::to_string(size) + R"(,"exchange":")" + exchange +
         "\"}}\n";
}

// The time is passed as finished JSON, quotes included, so that a caller can send a text with
// escaped quotes inside; the exchange is pasted in as it is.
std::string trade_line(const std::string& time_json, double price, int size, const char* exchange) {
  return R"({"send":{"type":"trade","time":)" + time_json + R"(,"price":)" + std::to_string(price) + R"(,"size":)" +
         std::to_string(size) + R"(,"exchange":")" + exchange + "\"}}\n";
}

// A book of 10.00 (300 on NSDQ, 100 on ARCA) / 10.02 (200 on ARCA) and, once it has
// arrived, prints of 600 shares on NSDQ and of 100 and 300 on ARCA.
const std::string kVenues = depth_line("bid", 10.00, 300, "NSDQ", 0) + depth_line("bid", 10.00, 100, "ARCA", 1) +
                            depth_line("ask", 10.02, 200, "ARCA", 0) +
                            R"({"delay_ms":300,"send":{"type":"trade","time":"09:30:00.100","price":10.02,"size":600,"exchange":"NSDQ"}})"
                            "\n" +
                            trade_line(R"("09:30:00.200")", 10.00, 100, "ARCA") +
                            trade_line(R"("09:30:00.300")", 10.01, 300, "ARCA") + R"({"hold":true})" "\n";

class TapeTest : public orvalis::testing::HostFixture {
 protected:
  // Replaces the fixture's session with one that talks to the given relay. The old session is
  // closed before its workspace is swapped out, and the new session is started on the new
  // workspace. It may be called again within a test: notifier_ is handed on each time, so its
  // count carries over from one session to the next.
  void start(const std::string& relay_url, Preferences preferences = {}) {
    StartupValues values;
    values.settings = AppSettings{relay_url, std::nullopt, "ws://127.0.0.1:9/api/ws/luld"};
    values.preferences = std::move(preferences);
    close_session();
    workspace_ = make_workspace(
        values, {.runtime = handle_->executor(), .alerts = WorkspaceSetup::Alerts{home_.path() / "alerts.json", notifier_}});
    session_ = Session::start(handle_, workspace_, initial_values(values));
  }

  std::string last_payload(std::string_view name) const {
    const auto events = handle_->events_named(name);
    // With no such event the answer is an empty string, which matches no JSON payload, so a
    // comparison fails cleanly where back() on an empty list would be undefined.
    return events.empty() ? std::string() : events.back().payload;
  }

  // A "volume-profile" of `volume` neutral shares (a tape without a book) has come.
  bool profile_reaches(std::int64_t volume) const {
    // The predicate goes through the recorded events and wants an exact sum, so a profile sent
    // midway is passed over. For prints of 600, 100 and 700, a profile of 700 does not count and
    // one of 1400 does.
    return handle_->wait_until([volume](const std::vector<RecordedEvent>& all) {
      for (const auto& e : all) {
        if (e.name != "volume-profile") continue;
        const auto profile = json(e.payload);
        std::int64_t neutral = 0;
        for (const auto& level : profile.at("levels").as_array()) neutral += level.at("neutral").as_int64();
        if (neutral == volume) return true;
      }
      return false;
    });
  }

  TempDir home_;
  std::shared_ptr<ChimeCounter> notifier_ = std::make_shared<ChimeCounter>();
};

// ----- The filter -----

TEST_F(TapeTest, SetTapeFilterKeepsTheFilterAndTellsThePage) {
  struct Case {
    const char* args;
    bool ok;
    const char* answer_or_event;  // the event's payload when taken, the refusal otherwise
  };
  // The taken cases also fix the form of the answer: exchange names come back sorted and without
  // repeats, a missing "exchanges" means the same as null, and an empty list stays an empty list
  // and does not turn into null.
  const Case cases[] = {
      {R"({"minSize":500,"exchanges":null})", true, R"({"min_size":500,"exchanges":null})"},
      {R"({"minSize":0,"exchanges":["NSDQ","ARCA","NSDQ"]})", true, R"({"min_size":0,"exchanges":["ARCA","NSDQ"]})"},
      {R"({"minSize":100})", true, R"({"min_size":100,"exchanges":null})"},
      {R"({"minSize":0,"exchanges":[]})", true, R"({"min_size":0,"exchanges":[]})"},
      {R"({"minSize":-1,"exchanges":null})", false,
       "invalid args `minSize` for command `set_tape_filter`: expected a non-negative integer"},
      {R"({"exchanges":null})", false,
       "invalid args `minSize` for command `set_tape_filter`: missing required key minSize (expected a non-negative "
       "integer)"},
      {R"({"minSize":0,"exchanges":"NSDQ"})", false,
       "invalid args `exchanges` for command `set_tape_filter`: expected an array of strings or null"},
      {R"({"minSize":0,"exchanges":["NSDQ",1]})", false,
       "invalid args `exchanges` for command `set_tape_filter`: expected an array of strings or null"},
      {R"({"minSize":0,"exchanges":["NSDQ",""]})", false, "An exchange name cannot be empty"},
  };
  // Holds the filter that should be in force, starting with the one a new window has. A refused
  // call leaves it alone, so the five refusals at the end of the table must all still find the
  // empty list set by the fourth case.
  std::string kept = R"({"min_size":0,"exchanges":null})";
  for (const auto& c : cases) {
    // Events of the previous case must go, or last_payload and count would report them as this
    // call's.
    handle_->clear_events();
    const auto [ok, body] = call("set_tape_filter", c.args);
    EXPECT_EQ(ok, c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(body, "null");
      // Read straight after the reply with no wait: the event has to be sent before the command
      // answers.
      EXPECT_EQ(last_payload("tape-filter"), c.answer_or_event) << c.args;
      kept = c.answer_or_event;
    } else {
      EXPECT_EQ(body, c.answer_or_event);
      EXPECT_EQ(handle_->count("tape-filter"), 0u) << c.args;
    }
    // A page that loads (or any caller of get_state) hears of the filter kept.
    handle_->clear_events();
    ASSERT_TRUE(call("get_state", "{}").first);
    EXPECT_EQ(last_payload("tape-filter"), kept) << c.args;
  }
}

TEST_F(TapeTest, TheFilterIsTheTapesOnlyAndSurvivesAReconnect) {
  ScriptedRelay relay(kVenues);
  start(relay.url());
  ASSERT_EQ(call("set_tape_filter", R"({"minSize":500,"exchanges":["NSDQ"]})"), std::make_pair(true, std::string("null")));
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);

  // Every trade reaches the page and the profile, the filter notwithstanding.
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3)) << relay.sim().output();
  // One sum checks all three prints. The 600 at the ask is bought, the 100 at the bid is sold, and
  // the 300 between them is neither but adds a third price level: 600 + 100 + 3. Had the filter
  // for 500 and NSDQ reached the profile, the two ARCA prints would be missing from it.
  ASSERT_TRUE(handle_->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name != "volume-profile") continue;
      const auto profile = json(e.payload);
      if (profile.at("buy_volume").as_int64() + profile.at("sell_volume").as_int64() +
              static_cast<std::int64_t>(profile.at("levels").as_array().size()) ==
          600 + 100 + 3) {
        return true;
      }
    }
    return false;
  }));

  // A new connection, and the page that loads again, keep the window's filter.
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  // The relay plays its script again for the new connection and the events were not cleared, so
  // three more trades make six.
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 6)) << relay.sim().output();
  // Clearing here makes sure that the payload read below was sent in answer to get_state and is
  // not the one from set_tape_filter.
  handle_->clear_events();
  ASSERT_TRUE(call("get_state", "{}").first);
  EXPECT_EQ(last_payload("tape-filter"), R"({"min_size":500,"exchanges":["NSDQ"]})");
  EXPECT_EQ(values().tape_filter.min_size, 500u);
}

// ----- The export -----

struct ExportFile {
  std::vector<std::string> lines;
  unsigned mode = 0;
};

ExportFile read_export(const fs::path& file) {
  ExportFile out;
  std::istringstream in(orvalis::testing::read_file(file));
  // getline drops the line ends, so a newline at the end of the file adds no empty last line and
  // the count is the header plus the trades.
  for (std::string line; std::getline(in, line);) out.lines.push_back(line);
  struct stat st {};
  // The mask strips the file type and leaves the permission bits, so the mode can be compared with
  // 0600. If stat fails the mode stays 0.
  if (::stat(file.c_str(), &st) == 0) out.mode = st.st_mode & 07777;
  return out;
}

TEST_F(TapeTest, ExportWritesTheConnectionsTradesOldestFirstAndANewConnectionStartsANewLog) {
  std::string script;
  // Makes 299 trades a tenth of a second apart, from 09:30:10.000 to 09:30:39.800, the price
  // rising by a cent and the size by one. For i = 1 that is 09:30:10.100, 10.01, 101 shares on
  // ARCA, the second row checked below.
  for (int i = 0; i < 299; ++i) {
    script += trade_line("\"09:30:" + std::to_string(10 + i / 10) + "." + std::to_string(i % 10) + "00\"", 10.0 + i / 100.0,
                         100 + i, i % 2 ? "ARCA" : "NSDQ");
  }
  script += trade_line(R"("09:31, \"late\"")", 12.5, 1, "IEX");  // a time text CSV must quote
  script += R"({"hold":true})" "\n";
  ScriptedRelay relay(script);
  start(relay.url());

  const fs::path file = home_.path() / "trades.csv";
  // Nothing has connected yet, so the export is refused, and it must not leave an empty file
  // behind either.
  EXPECT_EQ(call("export_trades", R"({"path":")" + file.string() + "\"}"),
            std::make_pair(false, std::string(kNoTradesYet)));
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 300)) << relay.sim().output();
  // The trade task keeps a trade before the page hears of it.
  const auto [ok, body] = call("export_trades", R"({"path":")" + file.string() + "\"}");
  ASSERT_TRUE(ok) << body;
  // Compared as parsed JSON, so the order of the keys in the answer does not matter.
  EXPECT_EQ(json(body), json(R"({"path":")" + file.string() + R"(","trades":300,"dropped":0})"));

  auto exported = read_export(file);
  ASSERT_EQ(exported.lines.size(), 301u);
  EXPECT_EQ(exported.mode, 0600u);
  EXPECT_EQ(exported.lines[0], "time,price,size,exchange,side");
  EXPECT_EQ(exported.lines[1], "09:30:10.000,10,100,NSDQ,neutral");
  EXPECT_EQ(exported.lines[2], "09:30:10.100,10.01,101,ARCA,neutral");
  // The time holds a comma and quotes, so the field is wrapped in quotes and each inner quote is
  // doubled. The side is neutral because the script sends no book to compare the price with.
  EXPECT_EQ(exported.lines[300], R"("09:31, ""late""",12.5,1,IEX,neutral)");

  // The same 300 trades again on a new connection: its log holds them once.
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 600)) << relay.sim().output();
  ASSERT_TRUE(call("export_trades", R"({"path":")" + file.string() + "\"}").first);
  // The export goes to the same path as before, so this also shows that an existing file is
  // replaced: appending, or a log kept over the reconnect, would give more than 301 lines.
  EXPECT_EQ(read_export(file).lines.size(), 301u);

  // After a disconnect the last connection's trades can still be taken.
  ASSERT_TRUE(call("disconnect", "{}").first);
  const auto after = call("export_trades", R"({"path":")" + (home_.path() / "after.csv").string() + "\"}");
  ASSERT_TRUE(after.first) << after.second;
  EXPECT_EQ(json(after.second).at("trades").as_int64(), 300);
}

TEST_F(TapeTest, AnExportToAPlaceThatCannotTakeItIsRefusedAndTouchesNothing) {
  ScriptedRelay relay(trade_line(R"("09:30:00.000")", 10.0, 100, "NSDQ") + R"({"hold":true})" "\n");
  start(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 1)) << relay.sim().output();

  const fs::path dir = home_.path();
  // A file and a folder that stand in the way: one is used as if it were a folder, the other as if
  // it were a file. Both are looked at again after the refusals.
  orvalis::testing::write_file(dir / "a-file", "kept");
  fs::create_directory(dir / "a-folder");
  struct Case {
    std::string path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"trades.csv", "The export needs an absolute path, not \"trades.csv\""},
      {"", "The export needs an absolute path, not \"\""},
      {(dir / "missing" / "t.csv").string(),
       "Cannot export to " + (dir / "missing" / "t.csv").string() + ": the folder " + (dir / "missing").string() +
           " does not exist"},
      {(dir / "a-file" / "t.csv").string(),
       "Cannot export to " + (dir / "a-file" / "t.csv").string() + ": " + (dir / "a-file").string() +
           " is not a folder"},
      {(dir / "a-folder").string(), "Cannot export to " + (dir / "a-folder").string() + ": it is a folder"},
      {(dir / "a-folder").string() + "/", "Cannot export to " + (dir / "a-folder").string() + "/: the path names no file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("export_trades", R"({"path":")" + c.path + "\"}"), std::make_pair(false, c.refusal)) << c.path;
  }
  // A refusal must have no side effects: the missing folder is not created, the file keeps its
  // text and the folder stays empty.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(orvalis::testing::read_file(dir / "a-file"), "kept");
  EXPECT_TRUE(fs::is_empty(dir / "a-folder"));

  // A folder the program may not write (as root every folder may be written: then a place
  // the system refuses, which the write itself finds).
  if (::geteuid() != 0) {
    fs::create_directory(dir / "locked");
    // The owner can list and enter the folder but not create anything in it, which is the one
    // thing the export needs.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(call("export_trades", R"({"path":")" + (dir / "locked" / "t.csv").string() + "\"}"),
              std::make_pair(false, "Cannot export to " + (dir / "locked" / "t.csv").string() + ": the folder " +
                                        (dir / "locked").string() + " cannot be written"));
    // Write permission comes back before the check, since a file wrongly left in the folder could
    // not be deleted while it is locked.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
  const auto refused = call("export_trades", R"({"path":"/proc/self/trades.csv"})");
  EXPECT_FALSE(refused.first);
  // rfind from position 0 tests for a prefix. The rest of the message is the system's own reason
  // and is left open.
  EXPECT_EQ(refused.second.rfind("Cannot export to /proc/self/trades.csv: ", 0), 0u) << refused.second;
}

// ----- The export's save dialog -----

TEST_F(TapeTest, TheSaveDialogWaitsBesideTheSessionAndAnswersWithThePathChosen) {
  // Refused before any dialog while there is nothing to export.
  EXPECT_EQ(call("choose_export_path", "{}"), std::make_pair(false, std::string(kNoTradesYet)));
  EXPECT_TRUE(handle_->save_dialogs().empty());

  ScriptedRelay relay(trade_line(R"("09:30:00.000")", 10.0, 100, "NSDQ") + R"({"hold":true})" "\n");
  start(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 1)) << relay.sim().output();

  struct Case {
    std::optional<std::string> path;  // the trader's answer: none is a cancel
    std::string reply;
  };
  const Case cases[] = {
      {"/home/trader/TAPE trades.csv", R"("/home/trader/TAPE trades.csv")"},
      {std::nullopt, "null"},
      {"/tmp/a \"quoted\" name.csv", R"("/tmp/a \"quoted\" name.csv")"},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    // The reply comes only once the dialog is answered, so a plain call would block the test
    // before it could give that answer.
    auto reply = call_async("choose_export_path", "{}");
    // The handle counts dialogs over the whole test, so each round waits for one more than the
    // last. The dialog must be there before answer_save_dialog has anything to answer.
    ASSERT_TRUE(handle_->wait_for_save_dialogs(++asked));
    // The open dialog holds up none of the window's work: its calls are answered meanwhile.
    EXPECT_EQ(call("set_tape_filter", R"({"minSize":100})"), std::make_pair(true, std::string("null")));
    EXPECT_TRUE(call("get_state", "{}").first);
    // A wait of zero only looks at the future: the two calls above were answered while this reply
    // was still open.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // A cancel is a choice with neither path nor error. It counts as success and is answered with
    // null, not with a refusal.
    ASSERT_TRUE(handle_->answer_save_dialog(SaveChoice{.path = c.path, .error = std::nullopt}));
    // The time limit turns a lost reply into a failed test; get() alone would wait for ever.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reply.get(), std::make_pair(true, c.reply));
  }
  const auto [title, name] = handle_->save_dialogs().front();
  EXPECT_EQ(title, kExportDialogTitle);
  // Just the start of the name is checked, as the rest depends on the day the test runs.
  EXPECT_EQ(name.rfind("TAPE-trades-", 0), 0u) << name;

  // A window that cannot show one answers why.
  handle_->set_window_error("The window \"main\" does not exist (it was closed)");
  // Trades are there to export by now, so the refusal has to come from the window and not from an
  // empty log.
  EXPECT_EQ(call("choose_export_path", "{}"),
            std::make_pair(false, std::string("The window \"main\" does not exist (it was closed)")));
}

TEST(ExportFileName, IsTheSymbolsTradesOfTheDayAndNeverAPath) {
  // tm counts years from 1900 and months from 0, so 127, 0 and 2 stand for 2027-01-02. The other
  // fields stay zero.
  std::tm day{};
  day.tm_year = 2027 - 1900;
  day.tm_mon = 0;
  day.tm_mday = 2;
  // A slash becomes an underscore, and so does a leading dot: in "../X" the first dot and the
  // slash are replaced and the second dot stays, which gives "_._X". The name can then neither
  // leave the chosen folder nor be a hidden file. Without a symbol its part and the dash after it
  // are dropped.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"ABAT", "ABAT-trades-2027-01-02.csv"},
      {"BRK/B", "BRK_B-trades-2027-01-02.csv"},
      {"../X", "_._X-trades-2027-01-02.csv"},
      {std::nullopt, "trades-2027-01-02.csv"},
  };
  for (const auto& [symbol, name] : cases) EXPECT_EQ(export_file_name(symbol, day), name) << symbol.value_or("none");
}

// ----- The venue shares -----

TEST_F(TapeTest, TheVenueSharesComeWhileThePanelIsShown) {
  ScriptedRelay relay(kVenues);
  start(relay.url());
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3)) << relay.sim().output();
  ASSERT_TRUE(handle_->wait_for_event("depth-update"));
  // The trades and the book have arrived, yet nothing is sent while the panel is hidden.
  EXPECT_EQ(handle_->count("venue-share"), 0u);

  ASSERT_EQ(call("set_venue_panel", R"({"visible":true})"), std::make_pair(true, std::string("null")));
  // Worked out from kVenues: 600 of 1000 shares traded on NSDQ is 60 percent, 300 of the 400 bid
  // is 75 percent, and the whole ask of 200 is on ARCA. The payload is compared as text, so the
  // order of venues and keys and the way numbers are written count too.
  const std::string expected =
      R"({"total_volume":1000,"bid_size":400,"ask_size":200,"venues":[)"
      R"({"exchange":"NSDQ","volume":600,"volume_percent":60,"bid_size":300,"bid_percent":75,"ask_size":0,"ask_percent":0},)"
      R"({"exchange":"ARCA","volume":400,"volume_percent":40,"bid_size":100,"bid_percent":25,"ask_size":200,"ask_percent":100}]})";
  EXPECT_TRUE(handle_->wait_until([&](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == "venue-share" && e.payload == expected) return true;
    }
    return false;
  })) << last_payload("venue-share");
  EXPECT_TRUE(values().venue_panel);
  EXPECT_EQ(call("set_venue_panel", R"({"visible":false})"), std::make_pair(true, std::string("null")));
}

TEST_F(TapeTest, AWindowThatNeverConnectedHearsOfNoVolume) {
  ASSERT_TRUE(call("set_venue_panel", R"({"visible":true})").first);
  // The event is there as soon as the call returns, and with totals of zero it lists no venues at
  // all, so there is no percentage of nothing to work out.
  EXPECT_EQ(last_payload("venue-share"), R"({"total_volume":0,"bid_size":0,"ask_size":0,"venues":[]})");
}

// ----- The print sound -----

TEST_F(TapeTest, LargePrintsTheTapeShowsSoundWithPrintSound) {
  ScriptedRelay relay(trade_line(R"("09:30:00.000")", 10.0, 600, "NSDQ") +
                      trade_line(R"("09:30:00.100")", 10.0, 100, "ARCA") +
                      trade_line(R"("09:30:00.200")", 10.0, 700, "ARCA") + R"({"hold":true})" "\n");
  Preferences preferences;
  preferences.large_print = 500;
  preferences.print_sound = true;
  start(relay.url(), preferences);
  // The filter has to be in place before the connection, or the 600 on NSDQ could sound before it
  // is hidden.
  ASSERT_TRUE(call("set_tape_filter", R"({"minSize":0,"exchanges":["ARCA"]})").first);
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  ASSERT_TRUE(handle_->wait_for_event("trade-update", 3)) << relay.sim().output();
  // The 600 on NSDQ is large but hidden, the 100 small: only the 700 on ARCA sounds. The
  // trade task sends the profile of all three once it is done with them.
  ASSERT_TRUE(profile_reaches(1400));
  EXPECT_EQ(notifier_->chimes(), 1);

  // Without the option no print sounds.
  ScriptedRelay quiet(trade_line(R"("09:30:00.000")", 10.0, 900, "ARCA") + R"({"hold":true})" "\n");
  preferences.print_sound = false;
  // The same notifier goes into the new session, so its count starts at the one chime from above.
  // A print of 900 on ARCA is over the limit of 500 and on the exchange that sounded before, so
  // the option is what keeps it quiet.
  start(quiet.url(), preferences);
  ASSERT_TRUE(call("connect", R"({"symbol":"TAPE","depth":10})").first);
  // Waiting for the profile shows that the trade task is done with the print; checked earlier, an
  // unchanged count would prove nothing.
  ASSERT_TRUE(profile_reaches(900)) << quiet.sim().output();
  EXPECT_EQ(notifier_->chimes(), 1);
}

}  // namespace
}  // namespace orvalis_gui
