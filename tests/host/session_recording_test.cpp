// The session recording (--record) in the host, against the simulated relay: what reaches
// the file while connected, and how the recording ends when its file cannot take it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>

#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "program/session_recording.hpp"
#include "program/startup.hpp"
#include "scripted_relay.hpp"
#include "sessions/commands.hpp"
#include "sessions/connection.hpp"
#include "util/json_writer.hpp"

namespace orvalis_gui {
namespace {

using orvalis::testing::json;
using orvalis::testing::ScriptedRelay;
using orvalis::testing::TempDir;
using namespace std::chrono_literals;

std::string json_string(std::string_view text) {
  std::string out;
  orvalis::json::append_string(out, text);
  return out;
}

class SessionRecordingTest : public orvalis::testing::HostFixture {
 protected:
  void start(const std::string& record_path, const std::string& relay_url = "ws://127.0.0.1:9/api/ws/l2",
             const std::string& luld_url = "ws://127.0.0.1:9/api/ws/luld") {
    StartupValues values;
    values.settings = AppSettings{relay_url, std::string("k-1"), luld_url};
    values.luld_enabled = true;
    values.record = record_path;
    close_session();
    workspace_ = make_workspace(values);
    session_ = setup_app(handle_, workspace_, values);
  }

  std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
  orvalis::testing::LogCapture logs_;
};

TEST_F(SessionRecordingTest, HoldsEachFeedsFramesVerbatimBetweenItsConnectionMarkers) {
  // Text exactly as sent: spacing and number forms that a parser would not keep.
  const std::string trade = R"({"type":"trade", "time":"09:30:00.000","price":4.260,"size":300})";
  const std::string band = R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11.55,"limit_down":9.45,"indicator":"A"}})";
  const auto luld_script = dir_.path() / "luld.jsonl";
  orvalis::testing::write_file(luld_script, R"({"send":)" + json_string(band) + "}\n" R"({"hold":true})" "\n");
  ScriptedRelay relay(R"({"send":)" + json_string(trade) + "}\n" R"({"hold":true})" "\n",
                      {"--api-key", "k-1", "--luld-script", luld_script.string()});
  const auto path = dir_.path() / "session.jsonl";
  start(path.string(), relay.url(), relay.luld_url());
  EXPECT_EQ(json(to_json(on_session([](SessionState& s) { return get_preferences(s); }))).at("recording").as_bool(), true);

  ASSERT_EQ(on_session([&](SessionState& s) { return connect_inner(s, "ABAT"); }), std::nullopt);
  ASSERT_TRUE(handle_->wait_for_event("trade-update"));
  ASSERT_TRUE(handle_->wait_for_event("luld-update"));
  // The relay stays silent: the relay subscription lingers after this, but the recording of
  // the connection ends here.
  ASSERT_EQ(on_session([](SessionState& s) { return disconnect(s); }), std::nullopt);
  finish_recording(*workspace_);

  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 7u) << orvalis::testing::read_file(path);
  EXPECT_TRUE(lines[0].starts_with(R"({"recording":"orvalis","version":1,"started":")"));
  // Each feed's lines in order, past their times (which never go back); the two feeds'
  // lines may interleave either way.
  std::vector<std::string> l2;
  std::vector<std::string> luld;
  std::int64_t last_ms = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto ms = json(lines[i]).at("ms").as_int64();
    EXPECT_GE(ms, last_ms);
    last_ms = ms;
    const std::string rest = lines[i].substr(lines[i].find(",\"feed\":"));
    (rest.starts_with(R"(,"feed":"l2")") ? l2 : luld).push_back(rest);
  }
  // Frames and markers name their symbol: a recording of several windows is read per symbol.
  EXPECT_EQ(l2, (std::vector<std::string>{R"(,"feed":"l2","event":"connected","symbol":"ABAT"})",
                                          R"(,"feed":"l2","symbol":"ABAT","text":)" + json_string(trade) + "}",
                                          R"(,"feed":"l2","event":"disconnected","symbol":"ABAT"})"}));
  EXPECT_EQ(luld, (std::vector<std::string>{R"(,"feed":"luld","event":"connected","symbol":"ABAT"})",
                                            R"(,"feed":"luld","symbol":"ABAT","text":)" + json_string(band) + "}",
                                            R"(,"feed":"luld","event":"disconnected","symbol":"ABAT"})"}));
  const auto text = orvalis::testing::read_file(path);
  EXPECT_EQ(text.find("k-1"), std::string::npos);  // neither the key
  EXPECT_EQ(text.find("ws://"), std::string::npos);  // nor a URL
}

TEST_F(SessionRecordingTest, AFileThatCannotBeOpenedMeansNoRecordingFromTheStart) {
  const auto path = (dir_.path() / "missing" / "session.jsonl").string();
  start(path);
  EXPECT_EQ(json(to_json(on_session([](SessionState& s) { return get_preferences(s); }))).at("recording").as_bool(), false);
  EXPECT_EQ(logs_.count(spdlog::level::err, "Not recording: cannot open " + path + ": No such file or directory"), 1u)
      << logs_.dump();
  EXPECT_EQ(handle_->count("recording-status"), 0u);  // the page learns it from get_preferences
}

TEST_F(SessionRecordingTest, AFailedWriteStopsTheRecordingAndTellsThePage) {
  start("/dev/full");
  const auto status = handle_->wait_for_event("recording-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, R"({"recording":false})");
  EXPECT_EQ(json(to_json(on_session([](SessionState& s) { return get_preferences(s); }))).at("recording").as_bool(), false);
  EXPECT_EQ(logs_.count(spdlog::level::err, "cannot write /dev/full: No space left on device"), 1u) << logs_.dump();
}

}  // namespace
}  // namespace orvalis_gui
