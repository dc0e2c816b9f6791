// The replay of a recording in the viewer: what it shows at a position is what the live
// host showed at that moment, whether it got there by playing or by seeking; bad lines,
// foreign files, appended sessions and a file that grows while open.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fifo.hpp"
#include "recording/recording_format.hpp"
#include "recording_generator.hpp"
#include "replay/replay_file.hpp"
#include "replay/symbol_replay.hpp"

namespace {

using namespace orvalis::replay;
using orvalis::recording::Feed;
namespace rec = orvalis::recording;

std::unique_ptr<ReplayFile> read(const std::string& text) {
  auto opened = ReplayFile::read_text(text, "test.jsonl");
  if (auto* error = std::get_if<std::string>(&opened)) throw std::runtime_error(*error);
  return std::move(std::get<std::unique_ptr<ReplayFile>>(opened));
}

std::string generated(relay_sim::GeneratedRecording session) {
  std::ostringstream out;
  relay_sim::write_generated_session(out, session);
  return out.str();
}

// The book's rows in a form that compares: side, position, price, size, exchange.
using Row = std::tuple<int, std::int32_t, double, std::int64_t, std::string>;
std::vector<Row> rows_of(const orvalis::book::L2Book& book) {
  std::vector<Row> rows;
  for (const auto& [position, row] : book.bids()) rows.emplace_back(0, position, row.price, row.size, row.exchange);
  for (const auto& [position, row] : book.asks()) rows.emplace_back(1, position, row.price, row.size, row.exchange);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<double> pressures_of(const orvalis::metrics::MetricsTracker& m) {
  return {m.pressure_history().begin(), m.pressure_history().end()};
}

// Everything the window shows at the position, compared field by field.
void expect_same_view(const SymbolReplay& a, const SymbolReplay& b) {
  const ReplayState& x = a.state();
  const ReplayState& y = b.state();
  EXPECT_EQ(a.position_ms(), b.position_ms());
  EXPECT_EQ(rows_of(x.book), rows_of(y.book));
  EXPECT_EQ(x.book.update_count(), y.book.update_count());
  EXPECT_EQ(x.snapshot, y.snapshot);
  EXPECT_EQ(pressures_of(x.metrics), pressures_of(y.metrics));
  EXPECT_EQ(x.metrics.cumulative_delta(), y.metrics.cumulative_delta());
  EXPECT_EQ(x.metrics.last_bid(), y.metrics.last_bid());
  EXPECT_EQ(std::vector<std::int8_t>(x.metrics.tick_history().begin(), x.metrics.tick_history().end()),
            std::vector<std::int8_t>(y.metrics.tick_history().begin(), y.metrics.tick_history().end()));
  EXPECT_EQ(x.total_volume, y.total_volume);
  EXPECT_EQ(x.vwap, y.vwap);
  EXPECT_EQ(x.company_info, y.company_info);
  EXPECT_EQ(x.connected, y.connected);
  EXPECT_EQ(x.luld_connected, y.luld_connected);
  EXPECT_EQ(x.band, y.band);
  const auto tape_a = a.tape();
  const auto tape_b = b.tape();
  EXPECT_TRUE(std::equal(tape_a.begin(), tape_a.end(), tape_b.begin(), tape_b.end()));
  const auto chart_a = a.chart();
  const auto chart_b = b.chart();
  ASSERT_EQ(chart_a.snapshots.size(), chart_b.snapshots.size());
  for (std::size_t i = 0; i < chart_a.snapshots.size(); ++i) {
    EXPECT_EQ(chart_a.snapshots[i].at_ms, chart_b.snapshots[i].at_ms);
    const auto bids_a = chart_a.bids(chart_a.snapshots[i]);
    const auto bids_b = chart_b.bids(chart_b.snapshots[i]);
    EXPECT_TRUE(std::equal(bids_a.begin(), bids_a.end(), bids_b.begin(), bids_b.end()));
  }
  EXPECT_EQ(chart_a.trades.size(), chart_b.trades.size());
}

class ReplaySeek : public ::testing::Test {
 protected:
  // Two windows for three minutes, both dropping and connecting again on the way, and a
  // second run appended.
  static void SetUpTestSuite() {
    relay_sim::GeneratedRecording session;
    session.symbols = {"ABAT", "MSFX"};
    session.rate = 200;
    session.seconds = 150;
    session.reconnect_at_s = 70;
    std::string text = generated(session);
    session.seconds = 30;
    session.reconnect_at_s.reset();
    session.seed = 9;
    session.started += std::chrono::hours(1);
    text += generated(session);
    file_ = read(text).release();
  }
  static void TearDownTestSuite() { delete file_; }

  static ReplayFile* file_;
};
ReplayFile* ReplaySeek::file_ = nullptr;

TEST_F(ReplaySeek, ShowsAtEveryPositionWhatPlayingThereShows) {
  ASSERT_EQ(file_->symbols(), (std::vector<std::string>{"ABAT", "MSFX"}));
  ASSERT_EQ(file_->malformed_lines(), 0u);
  std::mt19937_64 random(20240305);
  for (const std::string symbol : {"ABAT", "MSFX"}) {
    SymbolReplay played(*file_, symbol);
    SymbolReplay sought(*file_, symbol);
    ASSERT_GT(played.checkpoints(), 100u);
    std::size_t trades = 0;
    std::size_t snapshots = 0;
    std::int64_t position = -1;
    const std::int64_t end = played.end_ms();
    // The volume profile as a player keeps it: every trade passed, on its side, from the connect.
    orvalis::flow::VolumeProfile profile;
    while (position < end) {
      // Play on in uneven strides, as a host at several speeds would.
      position = std::min(end, position + static_cast<std::int64_t>(random() % 4000));
      const auto update = played.advance(position);
      trades += update.trades_passed;
      const auto sides = played.sides_of(update.all_trades);
      for (std::size_t i = 0; i < update.all_trades.size(); ++i) {
        const auto& trade = update.all_trades[i];
        // A connect within the stride starts the profile over at its time.
        if (played.state().connected_at_ms != orvalis::replay::kNever && trade.at_ms < played.state().connected_at_ms) continue;
        profile.add(trade.trade.price, trade.trade.size, sides[i]);
      }
      if (std::any_of(update.connections.begin(), update.connections.end(),
                      [](const auto& c) { return c.market && c.connected; })) {
        profile = orvalis::flow::VolumeProfile{};
        for (std::size_t i = 0; i < update.all_trades.size(); ++i) {
          const auto& trade = update.all_trades[i];
          if (trade.at_ms >= played.state().connected_at_ms) profile.add(trade.trade.price, trade.trade.size, sides[i]);
        }
      }
      snapshots += update.snapshot ? 1 : 0;
      if (update.snapshot) {
        EXPECT_EQ(update.snapshot, played.state().snapshot);
      }
      // Seek there from anywhere: before, after, far away.
      sought.seek(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end + 1)));
      sought.seek(position);
      SCOPED_TRACE(symbol + " at " + std::to_string(position));
      expect_same_view(played, sought);
      const auto sought_profile = sought.profile();
      EXPECT_EQ(profile.levels(), sought_profile.levels());
      EXPECT_EQ(profile.delta(), sought_profile.delta());
      if (HasFailure()) return;
    }
    EXPECT_EQ(trades, file_->timeline(symbol)->trades.size());
    EXPECT_GT(snapshots, 50u);
  }
}

TEST_F(ReplaySeek, AConnectStartsANewBookAndChartWhileTheTapeGoesOn) {
  SymbolReplay replay(*file_, "ABAT");
  replay.seek(69999);
  ASSERT_TRUE(replay.state().connected);
  const auto volume = replay.state().total_volume;
  EXPECT_GT(volume, 0.0);
  ASSERT_TRUE(replay.state().company_info);
  const auto tape_before = replay.tape();
  ASSERT_EQ(tape_before.size(), kTapeRows);

  const auto dropped = replay.advance(70000);
  EXPECT_EQ(dropped.connections, (std::vector<ConnectionChange>{{true, false}, {false, false}}));
  EXPECT_FALSE(replay.state().connected);
  EXPECT_TRUE(dropped.band_changed);
  EXPECT_FALSE(replay.state().band);  // the band is hidden with its feed
  EXPECT_FALSE(replay.state().book.bids().empty());  // the last book stays shown

  const auto again = replay.advance(70500);
  EXPECT_EQ(again.connections, (std::vector<ConnectionChange>{{true, true}, {false, true}}));
  EXPECT_TRUE(again.company_info_changed);
  EXPECT_EQ(replay.state().total_volume, 0.0);
  EXPECT_FALSE(replay.state().snapshot);
  EXPECT_TRUE(replay.chart().snapshots.empty());
  EXPECT_EQ(replay.tape().back(), tape_before.back());  // the tape is not cleared

  // The new connection's first tick came before its opening book: the next one shows it.
  const auto first = replay.advance(70600);
  ASSERT_TRUE(first.snapshot);
  EXPECT_EQ(first.snapshot->at_ms, 70600);
  EXPECT_FALSE(first.snapshot->view.bids.empty());
  EXPECT_EQ(replay.chart().snapshots.size(), 1u);
}

TEST_F(ReplaySeek, SessionsStartWhereTheOneBeforeEndedAndAreMarked) {
  ASSERT_EQ(file_->sessions().size(), 2u);
  EXPECT_EQ(file_->sessions()[0].at_ms, 0);
  EXPECT_EQ(file_->sessions()[1].at_ms, 150000);
  EXPECT_EQ(file_->sessions()[1].started, "2024-03-05T10:30:00.000Z");
  EXPECT_EQ(file_->duration_ms(), 180000);
  SymbolReplay replay(*file_, "MSFX");
  replay.seek(150000);
  EXPECT_TRUE(replay.state().connected);  // the second run connected at its start
  replay.seek(179999);
  EXPECT_EQ(replay.chart().snapshots.front().at_ms >= 150000, true);
}

TEST_F(ReplaySeek, FindsTheNextLargeTradeAfterAPosition) {
  SymbolReplay replay(*file_, "ABAT");
  const auto& trades = file_->timeline("ABAT")->trades;
  const auto largest = std::max_element(trades.begin(), trades.end(),
                                        [](const TapeTrade& a, const TapeTrade& b) { return a.trade.size < b.trade.size; });
  const auto found = replay.next_trade_at_least(-1, largest->trade.size);
  ASSERT_TRUE(found);
  EXPECT_LE(*found, largest->at_ms);
  EXPECT_EQ(replay.next_trade_at_least(trades.back().at_ms, 1), std::nullopt);
}

// A small file by hand: the depth task's ticks and what advance() reports.
std::string session(const std::vector<std::string>& lines) {
  std::string text = rec::header_line(std::chrono::system_clock::time_point{}) + "\n";
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string depth(std::int64_t ms, int position, double price, int size, const char* side = "bid") {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         "{\"type\":\"depth\",\"position\":" + std::to_string(position) + ",\"operation\":0,\"side\":\"" +
                             side + "\",\"price\":" + std::to_string(price) + ",\"size\":" + std::to_string(size) +
                             ",\"exchange\":\"NSDQ\"}");
}

std::string trade(std::int64_t ms, int size) {
  return rec::frame_line(ms, Feed::L2, "ABAT",
                         "{\"type\":\"trade\",\"time\":\"09:30:00.000\",\"price\":10.5,\"size\":" + std::to_string(size) + "}");
}

TEST(ReplayPlay, ShowsASnapshotOnTheFirstTickOfTheConnectionsGridAfterAChange) {
  const auto file = read(session({rec::connected_line(1030, Feed::L2, "ABAT"), depth(1030, 0, 10.0, 100),
                                  depth(1131, 1, 9.9, 100), depth(1230, 0, 10.0, 200), depth(1230, 2, 9.8, 50),
                                  rec::frame_line(1500, Feed::L2, "ABAT", "{\"type\":\"rt_volume\",\"total_volume\":5000,\"vwap\":10.2}"),
                                  depth(1700, 0, 10.0, 300)}));
  SymbolReplay replay(*file, "ABAT");
  std::vector<std::int64_t> shown;
  for (std::int64_t t = 0; t <= 2000; t += 7) {
    if (auto update = replay.advance(t); update.snapshot) shown.push_back(update.snapshot->at_ms);
  }
  // Ticks at 1030 + 100 k, the first before anything came; a tick at a change's
  // millisecond sees it.
  EXPECT_EQ(shown, (std::vector<std::int64_t>{1130, 1230, 1730}));
  const auto& last = *replay.state().snapshot;
  EXPECT_EQ(last.total_volume, 5000);
  EXPECT_EQ(last.view.bids.front().total_size, 300);
  EXPECT_EQ(last.view.update_count, 5u);
}

// A session killed outright records no "disconnected": the next session's start ends what
// it showed. The first session's last line shares the millisecond where the second one
// starts (at 500 on the file's clock) and still belongs to the first; the second session's
// connect at that millisecond opens a new book. A symbol the second session never connects
// to shows no connection and no book there.
TEST(ReplayPlay, ASessionStartEndsWhatTheSessionBeforeShowed) {
  const auto zzzz = [](std::int64_t ms) {
    return rec::frame_line(ms, Feed::L2, "ZZZZ",
                           R"({"type":"depth","position":0,"operation":0,"side":"bid","price":5.0,"size":10,"exchange":"IEX"})");
  };
  const std::string text =
      session({rec::connected_line(0, Feed::L2, "ABAT"), depth(10, 0, 10.0, 100), rec::connected_line(20, Feed::L2, "ZZZZ"),
               zzzz(30), depth(500, 0, 10.02, 100, "ask")}) +
      session({rec::connected_line(0, Feed::L2, "ABAT"), depth(0, 0, 20.0, 200), depth(100, 0, 20.05, 300, "ask")});
  const auto file = read(text);
  ASSERT_EQ(file->sessions().at(1).at_ms, 500);

  SymbolReplay abat(*file, "ABAT");
  abat.seek(400);
  EXPECT_TRUE(abat.state().connected);
  const auto update = abat.advance(700);
  EXPECT_EQ(update.connections, (std::vector<ConnectionChange>{{true, false}, {true, true}}));
  EXPECT_TRUE(update.session_started);
  ASSERT_TRUE(update.snapshot);
  EXPECT_EQ(rows_of(abat.state().book),
            (std::vector<Row>{{0, 0, 20.0, 200, "NSDQ"}, {1, 0, 20.05, 300, "NSDQ"}}));
  EXPECT_EQ(abat.state().connected_at_ms, 500);

  SymbolReplay zzzz_replay(*file, "ZZZZ");
  zzzz_replay.seek(400);
  EXPECT_TRUE(zzzz_replay.state().connected);
  const auto gone = zzzz_replay.advance(700);
  EXPECT_EQ(gone.connections, (std::vector<ConnectionChange>{{true, false}}));
  EXPECT_TRUE(gone.session_started);
  EXPECT_FALSE(zzzz_replay.state().connected);
  EXPECT_FALSE(zzzz_replay.state().snapshot);
  EXPECT_TRUE(rows_of(zzzz_replay.state().book).empty());
  EXPECT_TRUE(zzzz_replay.chart().snapshots.empty());
  // Sought there, the same.
  SymbolReplay sought(*file, "ZZZZ");
  sought.seek(700);
  expect_same_view(sought, zzzz_replay);
}

TEST(ReplayPlay, ReportsOnlyTheLastTapeRowsOfALongStretch) {
  std::vector<std::string> lines{rec::connected_line(0, Feed::L2, "ABAT")};
  for (int i = 1; i <= 500; ++i) lines.push_back(trade(i, i));
  const auto file = read(session(lines));
  SymbolReplay replay(*file, "ABAT");
  const auto update = replay.advance(1000);
  EXPECT_EQ(update.trades_passed, 500u);
  ASSERT_EQ(update.trades.size(), kTapeRows);
  EXPECT_EQ(update.trades.front().trade.size, 301);
  EXPECT_EQ(update.trades.back().trade.size, 500);
  EXPECT_EQ(replay.next_trade_at_least(100, 450), 450);
}

TEST(ReplayLoad, SkipsAndCountsADamagedLine) {
  const std::string good = trade(5, 100);
  const auto file = read(session({rec::connected_line(0, Feed::L2, "ABAT"), trade(1, 10), good.substr(0, good.size() / 2),
                                  "{\"ms\":2,\"feed\":\"l3\",\"text\":\"x\"}", good}));
  EXPECT_EQ(file->malformed_lines(), 2u);
  EXPECT_EQ(file->first_malformed().rfind("line 4: not valid JSON", 0), 0u) << file->first_malformed();
  SymbolReplay replay(*file, "ABAT");
  replay.seek(10);
  ASSERT_EQ(replay.tape().size(), 2u);
  EXPECT_EQ(replay.tape().back().trade.size, 100);
}

// The recorded clock runs only while the viewer does: a gap of days (a weekend) is real, a
// jump of years is a damaged line. Skipped, it stretches neither the length nor the play.
TEST(ReplayLoad, AJumpOfTheClockOfMoreThanAWeekIsASkippedLine) {
  constexpr std::int64_t kTenYears = std::int64_t{3650} * 24 * 3600 * 1000;
  const auto file = read(session({rec::connected_line(0, Feed::L2, "ABAT"), trade(1, 10), trade(kTenYears, 20),
                                  trade(5, 30), trade(5 + rec::kMaxJumpMs, 40)}));
  EXPECT_EQ(file->malformed_lines(), 1u);
  EXPECT_EQ(file->first_malformed(), "line 4: \"ms\" jumps from 1 to 315360000000, more than a week ahead");
  EXPECT_EQ(file->duration_ms(), 5 + rec::kMaxJumpMs);
  SymbolReplay replay(*file, "ABAT");
  replay.seek(file->duration_ms());
  std::vector<std::int64_t> sizes;
  for (const auto& t : replay.tape()) sizes.push_back(t.trade.size);
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{10, 30, 40}));
}

// Only a regular file is a recording: a FIFO without a writer would hang the start for ever
// and /dev/zero would be read without end.
TEST(ReplayLoad, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("replay_test_dir_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const orvalis::testing::Fifo fifo(dir / "fifo.jsonl");
  for (const std::string& path : {fifo.path().string(), std::string("/dev/zero"), dir.string()}) {
    std::variant<std::unique_ptr<ReplayFile>, std::string> opened;
    ASSERT_TRUE(orvalis::testing::finishes_within(std::chrono::seconds(10), fifo,
                                                  [&] { opened = ReplayFile::open(path); }))
        << path;
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << path;
    EXPECT_EQ(std::get<std::string>(opened), path + ": cannot open the recording: not a regular file");
  }
  std::filesystem::remove_all(dir);
}

// A line longer than the bound is skipped as soon as it is that long and counted, also one
// still being written across reads; nothing of it is kept once the file is read.
TEST(ReplayLoad, SkipsALineLongerThanTheBoundAndKeepsNothingOfIt) {
  const auto path = std::filesystem::temp_directory_path() / ("replay_test_long_" + std::to_string(::getpid()) + ".jsonl");
  const auto append = [&](const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
  };
  std::filesystem::remove(path);
  // A frame the relay protocol reads, with an exchange name of 70 MB.
  const std::string huge = rec::frame_line(
      3, Feed::L2, "ABAT",
      "{\"type\":\"trade\",\"time\":\"09:30:00\",\"price\":10.5,\"size\":9,\"exchange\":\"" +
          std::string(rec::kMaxLineBytes + (6 << 20), 'N') + "\"}");
  append(session({rec::connected_line(0, Feed::L2, "ABAT"), trade(1, 10), huge, trade(5, 100)}));

  const auto heap_in_use = [] {
    const auto info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);  // small blocks, and mapped ones
  };
  const auto before = heap_in_use();
  auto opened = ReplayFile::open(path.string());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ReplayFile>>(opened)) << std::get<std::string>(opened);
  auto& file = *std::get<std::unique_ptr<ReplayFile>>(opened);
  EXPECT_LT(heap_in_use() - before, std::int64_t{16} << 20);
  EXPECT_EQ(file.malformed_lines(), 1u);
  EXPECT_EQ(file.first_malformed(), "line 4: longer than 67108864 bytes");
  SymbolReplay replay(file, "ABAT");
  replay.seek(5);
  ASSERT_EQ(replay.tape().size(), 2u);
  EXPECT_EQ(replay.tape().back().trade.size, 100);

  // One more, still being written when the file is read again: skipped once, and what
  // follows its end is read.
  append(std::string(rec::kMaxLineBytes + 1, 'x'));
  ASSERT_TRUE(std::holds_alternative<ReplayFile::Growth>(file.extend()));
  EXPECT_EQ(file.malformed_lines(), 2u);
  append(std::string(1000, 'x') + "\n" + trade(7, 7) + "\n");
  const auto grown = file.extend();
  ASSERT_TRUE(std::holds_alternative<ReplayFile::Growth>(grown));
  EXPECT_EQ(std::get<ReplayFile::Growth>(grown).malformed, 0u);
  EXPECT_EQ(file.malformed_lines(), 2u);
  replay.refresh();
  replay.seek(7);
  EXPECT_EQ(replay.tape().back().trade.size, 7);
  std::filesystem::remove(path);
}

TEST(ReplayLoad, RefusesAFileThatIsNotARecordingNamingTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const auto& [text, error] : std::vector<Case>{
           {"\n{\"type\":\"depth\"}\n", "test.jsonl: line 2: not an Orvalis recording"},
           {"hello\n", "test.jsonl: line 1: not valid JSON"},
           {"", "test.jsonl: line 1: empty: no session in the file"},
       }) {
    const auto opened = ReplayFile::read_text(text, "test.jsonl");
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << text;
    EXPECT_EQ(std::get<std::string>(opened).rfind(error, 0), 0u) << std::get<std::string>(opened);
  }
}

// A recording still being written: opened part way, even inside a line, then read further.
TEST(ReplayLoad, AGrowingFileIsReadFurtherAndEndsAsIfOpenedWhole) {
  relay_sim::GeneratedRecording session;
  session.rate = 300;
  session.seconds = 20;
  const std::string text = generated(session);
  const auto path = std::filesystem::temp_directory_path() / ("replay_test_" + std::to_string(::getpid()) + ".jsonl");
  const auto write = [&](std::size_t from, std::size_t to) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out.write(text.data() + from, static_cast<std::streamsize>(to - from));
  };
  std::filesystem::remove(path);
  const std::size_t cut = text.size() / 2 + 7;  // inside a line
  write(0, cut);
  auto opened = ReplayFile::open(path.string());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ReplayFile>>(opened)) << std::get<std::string>(opened);
  auto& file = *std::get<std::unique_ptr<ReplayFile>>(opened);
  SymbolReplay growing(file, "ABAT");
  const std::int64_t early = file.duration_ms() / 2;
  growing.seek(early);
  EXPECT_LT(file.duration_ms(), 20000);
  // The cut line waits for its end, and counts as skipped while it does.
  EXPECT_EQ(file.malformed_lines(), 1u);
  EXPECT_NE(file.first_malformed().find(": cut short, without its line end"), std::string::npos)
      << file.first_malformed();

  write(cut, text.size());
  const auto grown = file.extend();
  ASSERT_TRUE(std::holds_alternative<ReplayFile::Growth>(grown));
  EXPECT_EQ(std::get<ReplayFile::Growth>(grown).malformed, 0u);
  EXPECT_EQ(file.malformed_lines(), 0u);
  EXPECT_EQ(file.first_malformed(), "");
  growing.refresh();
  EXPECT_EQ(growing.position_ms(), early);
  EXPECT_EQ(file.duration_ms(), 20000);
  std::filesystem::remove(path);

  const auto whole = read(text);
  SymbolReplay fresh(*whole, "ABAT");
  EXPECT_EQ(growing.end_ms(), fresh.end_ms());
  for (const std::int64_t t : {early, std::int64_t{12345}, std::int64_t{19999}, growing.end_ms()}) {
    growing.seek(t);
    fresh.seek(t);
    SCOPED_TRACE(t);
    expect_same_view(growing, fresh);
  }

  // The same continuation handed over in memory.
  const auto part = read(text.substr(0, cut));
  EXPECT_EQ(part->malformed_lines(), 1u);
  part->extend_text(std::string_view(text).substr(cut));
  EXPECT_EQ(part->lines(), whole->lines());
  EXPECT_EQ(part->malformed_lines(), 0u);
  SymbolReplay from_parts(*part, "ABAT");
  from_parts.seek(19999);
  fresh.seek(19999);
  expect_same_view(from_parts, fresh);
}

}  // namespace
