// The session recording file: the lines the viewer writes, and the reader the simulated
// relay replays them with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <streambuf>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "recording/recording_format.hpp"

namespace {

using namespace orvalis::recording;

TEST(RecordingLines, AreTheDocumentedJsonWithTheFrameTextEscaped) {
  // 2024-03-05T09:30:07.045Z
  const auto started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709631007045));
  // The last three digits of 1709631007045 are the milliseconds, so the time must end in .045 with
  // its leading zero written out.
  EXPECT_EQ(header_line(started), R"({"recording":"orvalis","version":1,"started":"2024-03-05T09:30:07.045Z"})");
  EXPECT_EQ(connected_line(0, Feed::L2, "ABAT"), R"({"ms":0,"feed":"l2","event":"connected","symbol":"ABAT"})");
  // Without a symbol argument the member is left out altogether, not written as an empty string;
  // the frame lines below do the same.
  EXPECT_EQ(disconnected_line(1234, Feed::Luld), R"({"ms":1234,"feed":"luld","event":"disconnected"})");
  // The price keeps its trailing zero, 10.50, because the frame is carried as a string and not
  // parsed and written again.
  EXPECT_EQ(frame_line(7, Feed::L2, R"({"type":"trade","price":10.50})"),
            R"({"ms":7,"feed":"l2","text":"{\"type\":\"trade\",\"price\":10.50}"})");
  EXPECT_EQ(frame_line(8, Feed::Luld, "a\\b\n\t\x01 \xC3\xA9"), R"({"ms":8,"feed":"luld","text":"a\\b\n\t\u0001 )"
                                                                  "\xC3\xA9\"}");
}

TEST(RecordingReader, KeepsEachFeedsFramesVerbatimOnOneClockAcrossSessions) {
  // Holds quotes, a backslash, UTF-8 and a brace that is never closed: the reader has to hand the
  // text over as it was, without parsing it as JSON.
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
  // The offset is the time of the first session's last line, the L2 disconnect at 40, and not that
  // of its last frame at 12, so 40 + 3 = 43.
  EXPECT_EQ(recording.l2[1].at_ms, 43);  // the second session goes on where the first ended
  ASSERT_EQ(recording.luld.size(), 1u);
  EXPECT_EQ(recording.luld[0].at_ms, 12);
  EXPECT_EQ(recording.symbol, "ABAT");
}

// Passing a symbol to frame_line tags the frame, so frames of AAA and BBB can share one feed and
// still be told apart. They are looked up by feed and symbol together.
TEST(RecordingReader, ServesTheInterleavedFramesOfSeveralSymbolsPerSymbolWithEachSessionsStart) {
  // 2024-03-05T09:30:07.045Z, then a second run appended
  const auto first = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709631007045));
  std::stringstream file;
  file << header_line(first) << "\n"
       << connected_line(1, Feed::L2, "AAA") << "\n"
       << connected_line(2, Feed::L2, "BBB") << "\n"
       << frame_line(3, Feed::L2, "BBB", "b1") << "\n"
       << frame_line(4, Feed::L2, "AAA", "a1") << "\n"
       << connected_line(4, Feed::Luld, "BBB") << "\n"
       << frame_line(5, Feed::Luld, "BBB", "band") << "\n"
       << disconnected_line(6, Feed::L2, "AAA") << "\n"
       << frame_line(7, Feed::L2, "BBB", "b2") << "\n"
       << header_line(first + std::chrono::hours(1)) << "\n"
       << connected_line(0, Feed::L2, "CCC") << "\n"
       << frame_line(1, Feed::L2, "CCC", "c1") << "\n";
  const Recording recording = read_recording(file);
  EXPECT_TRUE(recording.tagged);
  EXPECT_EQ(recording.symbols, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
  EXPECT_EQ(recording.symbol, "AAA");
  // The headers are an hour apart, but the second session starts at 7, where the first one's last
  // line was: the time between two runs is not put on the replay clock.
  EXPECT_EQ(recording.sessions, (std::vector<SessionStart>{{"2024-03-05T09:30:07.045Z", 0},
                                                           {"2024-03-05T10:30:07.045Z", 7}}));
  // frames_of gives pointers, so the times and texts are copied into pairs that can be compared by
  // value.
  const auto texts = [&](Feed feed, std::string_view symbol) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const auto* frame : recording.frames_of(feed, symbol)) found.emplace_back(frame->at_ms, frame->text);
    return found;
  };
  using Frames = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(texts(Feed::L2, "AAA"), (Frames{{4, "a1"}}));
  EXPECT_EQ(texts(Feed::L2, "BBB"), (Frames{{3, "b1"}, {7, "b2"}}));
  EXPECT_EQ(texts(Feed::L2, "CCC"), (Frames{{8, "c1"}}));
  EXPECT_EQ(texts(Feed::Luld, "BBB"), (Frames{{5, "band"}}));
  // A symbol the file does not have gives an empty list, not an error.
  EXPECT_EQ(texts(Feed::L2, "ZZZ"), Frames{});
}

// With no symbol on the frame lines, the latest connect decides: the L2 frame at 1 goes to AAA,
// and the one at 4 to BBB, which connected at 3.
TEST(RecordingReader, GivesTheFramesOfAFileWithoutSymbolTagsToTheirFeedsLatestConnect) {
  std::stringstream file;
  file << header_line(std::chrono::system_clock::now()) << "\n"
       << connected_line(0, Feed::L2, "AAA") << "\n"
       << connected_line(0, Feed::Luld, "AAA") << "\n"
       << frame_line(1, Feed::L2, "a") << "\n"
       << frame_line(1, Feed::Luld, "band") << "\n"
       << disconnected_line(2, Feed::L2) << "\n"
       << connected_line(3, Feed::L2, "BBB") << "\n"
       << frame_line(4, Feed::L2, "b") << "\n";
  const Recording recording = read_recording(file);
  EXPECT_FALSE(recording.tagged);
  ASSERT_EQ(recording.l2.size(), 2u);
  // A frame holds an index into symbols, not the name itself; at() throws on an index out of range
  // instead of reading past the end.
  EXPECT_EQ(recording.symbols.at(recording.l2[0].symbol), "AAA");
  EXPECT_EQ(recording.symbols.at(recording.l2[1].symbol), "BBB");
  EXPECT_EQ(recording.symbols.at(recording.luld.at(0).symbol), "AAA");  // the LULD feed's own connect
}

// The writer's own lines are read without a JSON tree; every line, in that form or not,
// must read the same as through the JSON parser.
TEST(RecordingLine, ReadsTheSameWithAndWithoutTheJsonParser) {
  // The writer's own lines come first, then others: reordered keys, a trailing space, the leading
  // zero of 04, a number as symbol, a bad escape and a missing closing quote. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so a path that took ms through one would give
  // 9007199254740992 and differ.
  const std::string lines[] = {
      header_line(std::chrono::system_clock::now()),
      frame_line(12, Feed::L2, "ABAT", R"({"type":"depth","price":1.5} / \ " 	)"),
      frame_line(0, Feed::Luld, "a\x01\xC3\xA9"),  // \u0001 and UTF-8: left to the parser
      connected_line(9007199254740993, Feed::Luld, "X"),
      disconnected_line(3, Feed::L2, "ABAT"),
      disconnected_line(3, Feed::L2),
      R"({"feed":"l2","ms":4,"text":"reordered"})",
      R"({"ms":4,"feed":"l2","text":"x"} )",
      R"({"ms":04,"feed":"l2","text":"x"})",
      R"({"ms":4,"feed":"l2","symbol":7,"text":"x"})",
      R"({"ms":4,"feed":"l2","text":"x\q"})",
      R"({"ms":4,"feed":"l2","text":"unterminated})",
  };
  for (const auto& line : lines) {
    // Each line is read with a header due and without, so the two paths must agree in either
    // state.
    for (const bool header_due : {false, true}) {
      LineParts fast;
      LineParts general;
      std::string fast_error = "none";
      std::string general_error = "none";
      try {
        read_line(line, fast, header_due);
      } catch (const std::invalid_argument& e) {
        fast_error = e.what();
      }
      try {
        read_line(line, general, header_due, true);
      } catch (const std::invalid_argument& e) {
        general_error = e.what();
      }
      SCOPED_TRACE(line);
      EXPECT_EQ(fast_error, general_error);
      // A refused line may leave its parts half filled, so only the error texts are compared for
      // it.
      if (fast_error != "none") continue;
      EXPECT_EQ(fast.kind, general.kind);
      EXPECT_EQ(fast.text, general.text);
      EXPECT_EQ(fast.has_symbol, general.has_symbol);
      if (fast.has_symbol) {
        EXPECT_EQ(fast.symbol, general.symbol);
      }
      if (fast.kind != LineParts::Kind::Header) {
        EXPECT_EQ(fast.ms, general.ms);
        EXPECT_EQ(fast.feed, general.feed);
      }
    }
  }
}

struct BadFile {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::size_t line;
  const char* what;
};

const std::string kHeader = R"({"recording":"orvalis","version":1,"started":"2024-03-05T09:30:07.045Z"})";

class RecordingReaderRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(RecordingReaderRejects, NamingTheLineAndWhatIsWrong) {
  std::stringstream file(GetParam().text);
  try {
    (void)read_recording(file);
    FAIL() << "accepted";
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_EQ(std::string(e.what()), "line " + std::to_string(GetParam().line) + ": " + GetParam().what);
  }
}

// Several rows show a limit: ms may not go from 9 back to 8, a symbol of 33 bytes is one over the
// 32 allowed, and 9 to 315360000009 is a jump of 3650 days where a week is the most. Symbols are
// checked on frame lines as well as on connects, and an unknown key is refused rather than
// ignored.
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
        BadFile{"MsJumpsMoreThanAWeek",
                kHeader + "\n{\"ms\":9,\"feed\":\"l2\",\"text\":\"x\"}\n{\"ms\":315360000009,\"feed\":\"l2\",\"text\":\"y\"}\n",
                3, "\"ms\" jumps from 9 to 315360000009, more than a week ahead"},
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
        BadFile{"SymbolNotString", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"symbol\":1,\"text\":\"x\"}\n", 2,
                "\"symbol\" must be a string"},
        // A symbol names a window, its title and log lines: the viewer's symbol check holds.
        BadFile{"SymbolWithAnEscape",
                kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"event\":\"connected\",\"symbol\":\"A\\nERROR \\u001b[31m\"}\n",
                2, "\"symbol\": Symbol may hold only printable characters"},
        BadFile{"FrameSymbolTooLong",
                kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"symbol\":\"" + std::string(33, 'A') + "\",\"text\":\"x\"}\n",
                2, "\"symbol\": Symbol is too long (at most 32 bytes)"},
        BadFile{"UnknownKey", kHeader + "\n{\"ms\":1,\"feed\":\"l2\",\"text\":\"x\",\"api_key\":\"k\"}\n", 2,
                "unknown key \"api_key\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of `size` bytes of 'x' after `head`, made as it is read: a line longer than any
// recording's, without holding it in memory.
class LongLineBuf : public std::streambuf {
 public:
  // The read pointers are set on head_ and not on the parameter, which has been moved from by
  // then. chunk_ is 1 << 16 = 65536 bytes, reused for the whole of the long line.
  LongLineBuf(std::string head, std::size_t size) : head_(std::move(head)), left_(size), chunk_(1 << 16, 'x') {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }

 protected:
  // The stream calls this once the current bytes are used up, first after head_ and then after
  // each chunk. It has to return the next character without consuming it, so the read pointer
  // stays at the chunk's start.
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const std::size_t n = std::min(left_, chunk_.size());
    left_ -= n;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string head_;
  std::size_t left_;
  std::string chunk_;
};

// One line longer than the bound is refused as soon as it is that long: the rest of it is
// never read, and the reader never holds more than the bound and a chunk.
TEST(RecordingReader, RefusesALineLongerThanTheBoundBeforeReadingItAll) {
  LongLineBuf buf(kHeader + "\n", kMaxLineBytes * 4);
  std::istream in(&buf);
  try {
    (void)read_recording(in);
    FAIL() << "accepted";
  } catch (const RecordingError& e) {
    // The number is written out, 64 * 1024 * 1024, so a change of kMaxLineBytes shows up here.
    EXPECT_EQ(std::string(e.what()), "line 2: longer than 67108864 bytes");
  }
  EXPECT_TRUE(in.good());  // stopped inside the line, long before its end
}

}  // namespace
