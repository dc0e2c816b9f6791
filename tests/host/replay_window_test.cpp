// A window replaying a recording: what its page hears when it opens and after each
// transport request, the commands that would connect it refused, alerts shown in the window
// only, a window that closes out of the replay at once, and a file that is no recording.
#include <gtest/gtest.h>

#include <mutex>

#include "alert_notifier.hpp"
#include "host_test_support.hpp"
#include "recording/recording_format.hpp"
#include "startup.hpp"
#include "windows.hpp"

namespace orvalis_gui {
namespace {

namespace rec = orvalis::recording;
using orvalis::testing::json;
using orvalis::testing::RecordedEvent;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;
using rec::Feed;

// These tests drive a replay window the way its page would, with commands sent through call(), and
// judge it by the events recorded at handle_. Each test first calls open(), which writes its text
// to file_ and starts a new session on it. A test then sends replay_control requests and waits for
// the events they cause. The positions the tests expect, such as 5000 or 8000, come from the
// timeline in recording(), so a change there has to be carried into them. Replies and events are
// separate: a request's reply says whether it was accepted, and the tests wait for its effect
// through latest() or status_at().
std::string depth(std::int64_t ms, int position, double price, int size, const char* side) {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         R"({"type":"depth","position":)" + std::to_string(position) + R"(,"operation":0,"side":")" +
                             side + R"(","price":)" + std::to_string(price) + R"(,"size":)" + std::to_string(size) +
                             R"(,"exchange":"NSDQ"})");
}

// The print's clock time follows from its place in the recording: 10 + ms / 1000 in whole seconds,
// so 1000 ms gives 09:30:11 and 5000 ms gives 09:30:15. This stays a valid time only below 50000
// ms, where the seconds would reach 60.
std::string trade(std::int64_t ms, double price, int size) {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         R"({"type":"trade","time":"09:30:)" + std::to_string(10 + ms / 1000) + R"(.000","price":)" +
                             std::to_string(price) + R"(,"size":)" + std::to_string(size) + R"(,"exchange":"ARCA"})");
}

// A book 10.00 / 10.02 from the start, a print at the ask at 1 s, a large one at the bid at
// 5 s, and the file's end at 8 s.
std::string recording() {
  // The header gets a fixed start time rather than the current one, so the text is the same on
  // each run.
  std::string text = rec::header_line(std::chrono::system_clock::time_point{}) + "\n";
  // The second ask, at 6000 ms, is what tells a seek to 5500 (best ask 10.02) from a play to the
  // end (10.01). The last frame carries neither a quote nor a print and serves to put the end at
  // 8000 ms.
  for (const auto& line :
       {rec::connected_line(0, Feed::L2, "ABAT"), depth(10, 0, 10.00, 500, "bid"), depth(10, 0, 10.02, 400, "ask"),
        trade(1000, 10.02, 300), trade(5000, 10.00, 20000), depth(6000, 0, 10.01, 100, "ask"),
        rec::frame_line(8000, Feed::L2, "ABAT", R"({"type":"Status"})")}) {
    text += line + "\n";
  }
  return text;
}

// Counts the notifications and drops their texts. The lock lets the test read the count while a
// session's thread may be calling notify().
class RecordingNotifier final : public AlertNotifier {
 public:
  void notify(std::string, std::string, std::string) override {
    std::lock_guard lock(mutex_);
    ++calls_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
};

class ReplayWindow : public orvalis::testing::HostFixture {
 protected:
  // The file has to be complete before the workspace and session are made from its path. The
  // session the base fixture holds is closed first, since workspace_ and session_ are both
  // replaced here. The notifier is shared with the workspace, so its count can still be read from
  // the test.
  void open(const std::string& text) {
    write_file(file_, text);
    close_session();
    StartupValues values;
    values.replay = file_.string();
    values.preferences.tape_colors = "side";
    workspace_ = make_workspace(
        values, {.runtime = handle_->executor(), .alerts = WorkspaceSetup::Alerts{std::nullopt, notifier_}});
    session_ = setup_app(handle_, workspace_, values);
  }

  // The latest event `name` once `pred` holds for it.
  boost::json::value latest(std::string_view name, const std::function<bool(const boost::json::value&)>& pred) {
    // Stays empty when the wait ends without a match, which is how failure is told from success
    // below.
    std::optional<boost::json::value> found;
    handle_->wait_until([&](const std::vector<RecordedEvent>& events) {
      for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->name != name) continue;
        auto v = json(e->payload);
        // Only the newest event of that name is judged, and an older match does not count. With
        // statuses for 5500 and then 500 recorded, a wait for 5500 goes on. Callers should
        // therefore wait for a state that lasts, not one that is passed through.
        if (!pred(v)) return false;
        found = std::move(v);
        return true;
      }
      return false;
    });
    // The exception ends the test as failed and names the missing event, so callers can use the
    // result without checking it.
    if (!found) throw std::runtime_error("no " + std::string(name));
    return *found;
  }

  // Serves as a wait as well as a lookup: several tests drop the result and call it only to know
  // that the window has reached the position.
  boost::json::value status_at(std::int64_t position) {
    return latest("replay-status", [&](const auto& s) { return s.at("position_ms").as_int64() == position; });
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "session.jsonl";
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
};

TEST_F(ReplayWindow, OpensAtTheStartAndShowsWhatTheLiveWindowShowedAfterASeek) {
  open(recording());
  const auto info = latest("replay-info", [](const auto&) { return true; });
  EXPECT_EQ(info.at("symbol").as_string(), "ABAT");
  EXPECT_EQ(info.at("symbols"), json(R"(["ABAT"])"));
  EXPECT_EQ(info.at("duration_ms").as_int64(), 8000);
  EXPECT_EQ(info.at("malformed_lines").as_int64(), 0);
  const auto opened = status_at(0);
  EXPECT_EQ(opened, json(R"({"position_ms":0,"duration_ms":8000,"playing":false,"speed":1})"));
  EXPECT_EQ(handle_->titles(), std::vector<std::string>{"ABAT \xE2\x80\x94 qmL2 \xE2\x80\x94 REPLAY"});

  // 5500 lies after both prints and before the ask changes at 6000. The tape therefore holds two
  // prints, and the book has seen just the two depth lines at 10 ms.
  ASSERT_TRUE(call("replay_control", R"({"action":"seek","ms":5500})").first);
  status_at(5500);
  // Matched by position, because a view sent for an earlier position would otherwise be accepted.
  const auto view = latest("replay-view", [](const auto& v) { return v.at("position_ms").as_int64() == 5500; });
  EXPECT_EQ(view.at("tape"), json(R"([{"time":"09:30:11.000","price":10.02,"size":300,"exchange":"ARCA","side":"buy"},)"
                                  R"({"time":"09:30:15.000","price":10,"size":20000,"exchange":"ARCA","side":"sell"}])"));
  EXPECT_EQ(view.at("chart").at("trades").as_array().size(), 2u);
  const auto book = latest("depth-update", [](const auto&) { return true; });
  EXPECT_EQ(book.at("best_ask").to_number<double>(), 10.02);
  EXPECT_EQ(book.at("update_count").as_int64(), 2);
  const auto profile = latest("volume-profile", [](const auto&) { return true; });
  // The 300 shares printed at the ask of 10.02 count as bought, the 20000 at the bid of 10.00 as
  // sold.
  EXPECT_EQ(profile.at("buy_volume").as_int64(), 300);
  EXPECT_EQ(profile.at("sell_volume").as_int64(), 20000);
  // The session reports itself connected while it replays, although this window refuses the
  // connect command.
  const auto state = json(call("get_state", "{}").second);
  EXPECT_EQ(state.at("symbol").as_string(), "ABAT");
  EXPECT_TRUE(state.at("connected").as_bool());

  // Back before the first print: the tape is empty again.
  ASSERT_TRUE(call("replay_control", R"({"action":"seek","ms":500})").first);
  EXPECT_TRUE(latest("replay-view", [](const auto& v) { return v.at("position_ms").as_int64() == 500; })
                  .at("tape")
                  .as_array()
                  .empty());
}

TEST_F(ReplayWindow, PlaysToTheEndAndJumpsToTheNextLargePrint) {
  open(recording());
  status_at(0);
  // The 300 shares at 1000 ms are below the 10000 that count as large, so the jump goes on to the
  // 20000 at 5000 ms. A second jump starts after that print and does not find it again.
  ASSERT_TRUE(call("replay_control", R"({"action":"next_large"})").first);
  status_at(5000);
  // Nothing as large after it.
  const auto none = call("replay_control", R"({"action":"next_large"})");
  EXPECT_EQ(none, std::make_pair(false, std::string("No trade of 10000 shares or more after this point")));

  // Zero is a valid speed, unlike -1, and does not mean standing still: the play below still
  // reaches the end.
  ASSERT_TRUE(call("replay_control", R"({"action":"speed","speed":0})").first);
  ASSERT_TRUE(call("replay_control", R"({"action":"play"})").first);
  // Both conditions are needed: the window already stands still at 5000 before it plays, and a
  // status at 8000 may still say that it is playing.
  const auto end = latest("replay-status", [](const auto& s) { return !s.at("playing").as_bool() && s.at("position_ms").as_int64() == 8000; });
  EXPECT_EQ(end.at("speed").to_number<double>(), 0.0);
  // What played after 5 s: the ask moved to 10.01.
  EXPECT_EQ(latest("depth-update", [](const auto&) { return true; }).at("best_ask").to_number<double>(), 10.01);

  // Played again from the start once at the end: the first print comes again, on the tape
  // and with its side.
  const auto trades_before = handle_->count("trade-update");
  ASSERT_TRUE(call("replay_control", R"({"action":"play"})").first);
  // The recording has two prints, so a full second run adds two events. The count was taken before
  // the play request, which makes it the index of the new run's first print.
  ASSERT_TRUE(handle_->wait_for_event("trade-update", trades_before + 2));
  EXPECT_EQ(json(handle_->events_named("trade-update")[trades_before].payload).at("size").as_int64(), 300);
  latest("replay-status", [](const auto& s) { return !s.at("playing").as_bool() && s.at("position_ms").as_int64() == 8000; });
}

TEST_F(ReplayWindow, RefusesToConnectAndRejectsBadTransportRequests) {
  open(recording());
  status_at(0);
  EXPECT_EQ(call("connect", R"({"symbol":"ABAT","depth":10})"),
            std::make_pair(false, std::string("This window replays a recording: it does not connect")));
  EXPECT_FALSE(call("disconnect", "{}").first);
  // Only the quoted argument name is looked for, so the rest of each message can be reworded
  // without breaking these checks.
  EXPECT_NE(call("replay_control", R"({"action":"rewind"})").second.find("`action`"), std::string::npos);
  EXPECT_NE(call("replay_control", R"({"action":"seek"})").second.find("`ms`"), std::string::npos);
  EXPECT_NE(call("replay_control", R"({"action":"speed","speed":-1})").second.find("`speed`"), std::string::npos);
}

TEST_F(ReplayWindow, AlertsFireInTheWindowOnlyAndTheTradersAlertsStayAsTheyWere) {
  open(recording());
  status_at(0);
  // Of the two prints only the one of 20000 shares reaches 10000, so the size in the fired event
  // shows which print set it off.
  const auto added = call("add_alert", R"({"symbol":"ABAT","kind":"large_print","value":10000})");
  ASSERT_TRUE(added.first) << added.second;
  ASSERT_TRUE(call("replay_control", R"({"action":"seek","ms":0})").first);  // the replay takes the new alert
  ASSERT_TRUE(call("replay_control", R"({"action":"speed","speed":0})").first);
  ASSERT_TRUE(call("replay_control", R"({"action":"play"})").first);
  const auto fired = latest("alert-fired", [](const auto&) { return true; });
  EXPECT_EQ(fired.at("size").as_int64(), 20000);
  latest("replay-status", [](const auto& s) { return !s.at("playing").as_bool() && s.at("position_ms").as_int64() == 8000; });
  // Read only once the replay has ended, so that a notification from any of its prints would have
  // been counted.
  EXPECT_EQ(notifier_->calls(), 0);
  // The alert fired in the replay, yet the listed one is still armed.
  EXPECT_TRUE(json(call("list_alerts", "{}").second).at(0).at("armed").as_bool());
}

// The closed window's session is still busy (its runtime held): the replay leaves it all
// the same, so a seek in the other window reaches that window only.
TEST_F(ReplayWindow, AWindowThatClosesLeavesTheReplayAtOnce) {
  open(recording());
  status_at(0);
  auto closing = std::make_shared<orvalis::testing::RecordingHandle>(1);
  WindowHooks hooks = attach_new_window(workspace_, NewWindow{"ABAT"})(closing);
  // The second window must have joined the replay before its views are counted, or a late first
  // view would look like a leak from the seek.
  ASSERT_TRUE(closing->wait_for_event("replay-status"));
  const auto views = closing->count("replay-view");

  // With this runtime held, work queued on it cannot run, so leaving the replay must not depend on
  // the closing session getting a turn.
  orvalis::testing::HeldRuntime held(closing->executor());
  hooks.closed();
  hooks = {};
  ASSERT_TRUE(call("replay_control", R"({"action":"seek","ms":5500})").first);
  // The view arriving in the open window proves that the seek was carried out, which gives the
  // unchanged count for the closed one its meaning.
  latest("replay-view", [](const auto& v) { return v.at("position_ms").as_int64() == 5500; });
  EXPECT_EQ(closing->count("replay-view"), views);
  // Released before the last check, because the closing session needs its runtime to finish and
  // let go of the handle.
  held.release();
  ASSERT_TRUE(orvalis::testing::only_the_test_holds(closing));
}

TEST_F(ReplayWindow, AFileThatIsNoRecordingIsReportedInTheWindow) {
  open("{\"hello\":\"world\"}\n");
  const auto info = latest("replay-info", [](const auto&) { return true; });
  // A result of 0 from find makes this a prefix check: the file and line are fixed, the reason
  // after them is left open.
  EXPECT_EQ(info.at("error").as_string().find(file_.string() + ": line 1: "), 0u) << info;
  EXPECT_FALSE(call("replay_control", R"({"action":"play"})").first);
}

}  // namespace
}  // namespace orvalis_gui
