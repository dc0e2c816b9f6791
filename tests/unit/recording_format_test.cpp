// The session recording file: the lines the viewer writes, and the reader the simulated
// relay replays them with.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>

#include "recording/recording_format.hpp"

namespace {

using namespace orvalis::recording;

// The lines are compared as exact text, so key order, spacing and number format are all part of
// the file format.
TEST(RecordingLines, AreTheDocumentedJsonWithTheFrameTextEscaped) {
  // 2024-03-05T09:30:07.045Z
  const auto started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709631007045));
  // The milliseconds are padded to three digits: 45 ms is written as .045.
  EXPECT_EQ(header_line(started), R"({"recording":"orvalis","version":1,"started":"2024-03-05T09:30:07.045Z"})");
  EXPECT_EQ(connected_line(0, Feed::L2, "ABAT"), R"({"ms":0,"feed":"l2","event":"connected","symbol":"ABAT"})");
  EXPECT_EQ(disconnected_line(1234, Feed::Luld), R"({"ms":1234,"feed":"luld","event":"disconnected"})");
  // The frame goes in as a JSON string, not as nested JSON. That keeps 10.50 with its trailing
  // zero, which parsing and writing the number again could lose.
  EXPECT_EQ(frame_line(7, Feed::L2, R"({"type":"trade","price":10.50})"),
            R"({"ms":7,"feed":"l2","text":"{\"type\":\"trade\",\"price\":10.50}"})");
  // Control characters are escaped, while the two UTF-8 bytes of a non-ASCII letter pass through
  // as they are. The expected text leaves the raw literal for its last part because \x escapes
  // have no effect inside one.
  EXPECT_EQ(frame_line(8, Feed::Luld, "a\\b\n\t\x01 \xC3\xA9"), R"({"ms":8,"feed":"luld","text":"a\\b\n\t\u0001 )"
                                                                  "\xC3\xA9\"}");
}

TEST(RecordingReader, KeepsEachFeedsFramesVerbatimOnOneClockAcrossSessions) {
  // Quotes, a backslash and an unclosed brace: the reader has to hand the frame text back without
  // trying to parse it.
  const std::string text = "\xC3\xA9 \"quoted\" \\ {not json";
  std::stringstream file;
  file << header_line(std::chrono::system_clock::now()) << "\n"
       << connected_line(5, Feed::L2, "ABAT") << "\n"
       << frame_line(10, Feed::L2, text) << "\n"
       << frame_line(12, Feed::Luld, "band") << "\n"
       << disconnected_line(40, Feed::L2) << "\n"
       << "\n"  // blank lines are skipped
       << header_line(std::chrono::system_clock::now()) << "\n"  // a second run appended
       << connected_line(0, Feed::L2, "OTHER") << "\n"
       << frame_line(3, Feed::L2, "second") << "\n";
  const Recording recording = read_recording(file);
  ASSERT_EQ(recording.l2.size(), 2u);
  EXPECT_EQ(recording.l2[0].text, text);
  EXPECT_EQ(recording.l2[0].at_ms, 10);
  EXPECT_EQ(recording.l2[1].text, "second");
  // The first session ends at 40, the time of its disconnected line, not at 12, the time of its
  // last frame. The second session's 3 is added to that.
  EXPECT_EQ(recording.l2[1].at_ms, 43);  // the second session goes on where the first ended
  ASSERT_EQ(recording.luld.size(), 1u);
  EXPECT_EQ(recording.luld[0].at_ms, 12);
  // The first connected line decides the symbol. The later "OTHER" does not replace it.
  EXPECT_EQ(recording.symbol, "ABAT");
}

// A file the reader must refuse, with the line number it has to report, counted from 1, and the
// message expected after the "line N: " prefix.
struct BadFile {
  const char* name;
  std::string text;
  std::size_t line;
  const char* what;
};

// A valid first line, so that the cases built on it get past the header check and fail on the line
// they are about.
const std::string kHeader = R"({"recording":"orvalis","version":1,"started":"2024-03-05T09:30:07.045Z"})";

class RecordingReaderRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(RecordingReaderRejects, NamingTheLineAndWhatIsWrong) {
  std::stringstream file(GetParam().text);
  try {
    (void)read_recording(file);
    // FAIL() returns from the test at once. An exception of another type is not caught below, and
    // GoogleTest then reports it as a failure.
    FAIL() << "accepted";
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    // The number is checked twice, through line() and inside the message, so the two cannot drift
    // apart.
    EXPECT_EQ(std::string(e.what()), "line " + std::to_string(GetParam().line) + ": " + GetParam().what);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingReaderRejects,
    ::testing::Values(
        BadFile{"Empty", "", 1, "empty: no session in the file"},
        BadFile{"Foreign", "{\"type\":\"depth\"}\n", 1,
                "not an Orvalis recording: a session starts with {\"recording\":\"orvalis\",...}"},
        BadFile{"OtherProgram", "\n{\"recording\":\"other\",\"version\":1,\"started\":\"x\"}\n", 2,
                "not an Orvalis recording: a session starts with {\"recording\":\"orvalis\",...}"},
        BadFile{"NotJson", kHeader + "\n{\"ms\":1,\n", 2,
                "not valid JSON (incomplete JSON)"},
        BadFile{"NotAnObject", kHeader + "\n[1]\n", 2, "each line must be a JSON object"},
        BadFile{"NewerVersion", "{\"recording\":\"orvalis\",\"version\":2,\"started\":\"x\"}\n", 1,
                "recording version 2 is not supported (only 1)"},
        BadFile{"HeaderWithoutStart", "{\"recording\":\"orvalis\",\"version\":1}\n", 1,
                "the session's first line has no \"started\" time"},
        BadFile{"NoMs", kHeader + "\n{\"feed\":\"l2\",\"text\":\"x\"}\n", 2, "no \"ms\""},
        BadFile{"NegativeMs", kHeader + "\n{\"ms\":-1,\"feed\":\"l2\",\"text\":\"x\"}\n", 2,
                "\"ms\" must be a non-negative whole number"},
        BadFile{"FractionalMs", kHeader + "\n{\"ms\":1.5,\"feed\":\"l2\",\"text\":\"x\"}\n", 2,
                "\"ms\" must be a non-negative whole number"},
        BadFile{"MsGoesBack",
                kHeader + "\n{\"ms\":9,\"feed\":\"l2\",\"text\":\"x\"}\n{\"ms\":8,\"feed\":\"l2\",\"text\":\"y\"}\n",
                3, "\"ms\" goes back, from 9 to 8"},
        BadFile{"UnknownFeed", kHeader + "\n{\"ms\":1,\"feed\":\"l1\",\"text\":\"x\"}\n", 2,
                "\"feed\" must be \"l2\" or \"luld\""},
        BadFile{"TextNotString", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"text\":{\"type\":\"x\"}}\n", 2,
                "\"text\" must be a string"},
        BadFile{"NeitherTextNorEvent", kHeader + "\n{\"ms\":1,\"feed\":\"l2\"}\n", 2,
                "a line holds either \"text\" or \"event\""},
        BadFile{"BothTextAndEvent", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"text\":\"x\",\"event\":\"connected\"}\n",
                2, "a line holds either \"text\" or \"event\""},
        BadFile{"UnknownEvent", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"event\":\"paused\"}\n", 2,
                "\"event\" must be \"connected\" or \"disconnected\""},
        BadFile{"ConnectedWithoutSymbol", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"event\":\"connected\"}\n", 2,
                "\"connected\" without a \"symbol\""},
        BadFile{"UnknownKey", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"text\":\"x\",\"api_key\":\"k\"}\n", 2,
                "unknown key \"api_key\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
