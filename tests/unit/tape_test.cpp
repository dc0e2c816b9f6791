// The tape's domain: the trade log and its bound, its CSV form, the venue shares and the
// tape filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/tape_filter.hpp"
#include "domain/trade_csv.hpp"
#include "domain/trade_log.hpp"
#include "domain/venue_share.hpp"

namespace orvalis::tape {
namespace {

using flow::Aggressor;
using ibkr::TradeUpdate;

// getline drops the newline and yields no empty last line for text that ends in one, so the result
// counts CSV rows. A quoted field with a line break inside would come apart here; the caller logs
// only plain texts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ----- The log -----

TEST(TradeLog, KeepsEveryTradeOldestFirstWithItsTextsAndSide) {
  TradeLog log;
  log.add(TradeUpdate{"10:00:00.000", 10.5, 100, "NSDQ"}, Aggressor::Buy);
  log.add(TradeUpdate{"10:00:00.250", 10.49, 300, ""}, Aggressor::Sell);
  log.add(TradeUpdate{"10:00:01.000", 10.495, 5, "ARCA"}, Aggressor::Neutral);

  std::vector<std::string> seen;
  log.for_each([&](const LoggedTrade& t) {
    std::ostringstream row;
    // Each trade is flattened to one string, so a single comparison covers order, texts, numbers
    // and side. The empty exchange shows as two bars with nothing between them.
    row << t.time << "|" << t.price << "|" << t.size << "|" << t.exchange << "|" << aggressor_text(t.side);
    seen.push_back(row.str());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"10:00:00.000|10.5|100|NSDQ|buy", "10:00:00.250|10.49|300||sell",
                                            "10:00:01.000|10.495|5|ARCA|neutral"}));
  EXPECT_EQ(log.size(), 3u);
  // taken counts every add and dropped those let go, so size is the difference of the two; here
  // nothing has gone yet.
  EXPECT_EQ(log.taken(), 3u);
  EXPECT_EQ(log.dropped(), 0u);
}

TEST(TradeLog, PastItsBoundLetsTheOldestBlockGoAndCountsItsVolumeStill) {
  TradeLog log;
  const std::size_t bound = TradeLog::kBlockTrades * TradeLog::kMaxBlocks;
  // The index serves as the time text, so the first trade still held tells how many went before
  // it.
  for (std::size_t i = 0; i < bound; ++i) log.add(TradeUpdate{std::to_string(i), 1.0, 1, "NSDQ"}, Aggressor::Buy);
  EXPECT_EQ(log.size(), bound);
  EXPECT_EQ(log.dropped(), 0u);

  log.add(TradeUpdate{"next", 1.0, 1, "ARCA"}, Aggressor::Buy);
  // One trade past the bound frees a whole block, not a single trade. The log shrinks by
  // kBlockTrades and then holds the new trade, hence the + 1.
  EXPECT_EQ(log.size(), bound - TradeLog::kBlockTrades + 1);
  // Even at its smallest after a drop, the log must still hold a million trades.
  EXPECT_GE(log.size(), 1'000'000u);
  EXPECT_EQ(log.dropped(), TradeLog::kBlockTrades);
  EXPECT_EQ(log.taken(), bound + 1);

  std::string first;
  std::string last;
  log.for_each([&](const LoggedTrade& t) {
    // An empty first marks that nothing was seen yet, which works because every time text in this
    // log has at least one character.
    if (first.empty()) first = t.time;
    last = t.time;
  });
  EXPECT_EQ(first, std::to_string(TradeLog::kBlockTrades));
  EXPECT_EQ(last, "next");
  EXPECT_EQ(log.total_volume(), static_cast<std::int64_t>(bound + 1));
  // Volumes are kept apart from the blocks: NSDQ still has all of its bound shares although
  // kBlockTrades of its trades are gone. Comparing the vector fixes the order of the venues as
  // well.
  EXPECT_EQ(log.venue_volume(), (std::vector<VenueVolume>{{"NSDQ", static_cast<std::int64_t>(bound)}, {"ARCA", 1}}));
}

TEST(TradeLog, CutsOverlongTextsAtACharacterStartAndBoundsItsExchanges) {
  TradeLog log;
  // 63 bytes plus a two-byte character make 65. A cut at 64 would leave half of the character, so
  // the text must end at 63, while the plain exchange name below is cut from 70 to exactly 64.
  const std::string time = std::string(63, 't') + "\xC3\xA9";  // é straddles byte 64
  log.add(TradeUpdate{time, 1.0, 1, std::string(70, 'x')}, Aggressor::Neutral);
  log.for_each([&](const LoggedTrade& t) {
    EXPECT_EQ(t.time, std::string(63, 't'));
    EXPECT_EQ(t.exchange, std::string(64, 'x'));
  });

  TradeLog many;
  // Ten names more than the log keeps apart. The surplus names get no entry of their own, but
  // their 2 shares each must still reach the total volume.
  for (std::size_t i = 0; i < TradeLog::kMaxVenues + 10; ++i) {
    many.add(TradeUpdate{"t", 1.0, 2, "X" + std::to_string(i)}, Aggressor::Neutral);
  }
  EXPECT_EQ(many.venue_volume().size(), TradeLog::kMaxVenues);
  EXPECT_EQ(many.total_volume(), static_cast<std::int64_t>(2 * (TradeLog::kMaxVenues + 10)));
}

TEST(TradeLog, SaturatesItsVolumes) {
  TradeLog log;
  const auto max = std::numeric_limits<std::int64_t>::max();
  log.add(TradeUpdate{"t", 1.0, max, "NSDQ"}, Aggressor::Neutral);
  // Ten more on top of the largest int64 would overflow, which is undefined for signed numbers.
  // Both the total and the venue's own volume have to stay at the maximum.
  log.add(TradeUpdate{"t", 1.0, 10, "NSDQ"}, Aggressor::Neutral);
  EXPECT_EQ(log.total_volume(), max);
  EXPECT_EQ(log.venue_volume().front().volume, max);
}

// ----- The CSV form -----

TEST(TradeCsv, QuotesTextsAsCsvDoesAndWritesNumbersInPlainDecimal) {
  struct Case {
    TradeUpdate trade;
    Aggressor side;
    std::string line;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a size must not pass through one.
  // 1e21 has to come out without an exponent. A lone quote becomes four: the enclosing pair around
  // the doubled quote. A comma, a quote, a line feed or a carriage return brings on the quoting,
  // and a price that is not finite leaves its field empty.
  const Case cases[] = {
      {{"10:00:00.000", 10.5, 100, "NSDQ"}, Aggressor::Buy, "10:00:00.000,10.5,100,NSDQ,buy"},
      {{"09:30", 0.0001, 1, "ARCA"}, Aggressor::Sell, "09:30,0.0001,1,ARCA,sell"},
      {{"t", 1e21, 9007199254740993, "X"}, Aggressor::Neutral, "t,1000000000000000000000,9007199254740993,X,neutral"},
      {{"t", 123.456789, 0, ""}, Aggressor::Neutral, "t,123.456789,0,,neutral"},
      {{"10:00, Jan 2", 1.0, 1, "A"}, Aggressor::Neutral, "\"10:00, Jan 2\",1,1,A,neutral"},
      {{"say \"hi\"", 1.0, 1, "A"}, Aggressor::Neutral, "\"say \"\"hi\"\"\",1,1,A,neutral"},
      {{"\"", 1.0, 1, "A,B"}, Aggressor::Neutral, "\"\"\"\",1,1,\"A,B\",neutral"},
      {{"line\nbreak", 1.0, 1, "cr\r"}, Aggressor::Neutral, "\"line\nbreak\",1,1,\"cr\r\",neutral"},
      {{"t", std::numeric_limits<double>::quiet_NaN(), 1, "A"}, Aggressor::Neutral, "t,,1,A,neutral"},
      {{"t", std::numeric_limits<double>::infinity(), 1, "A"}, Aggressor::Neutral, "t,,1,A,neutral"},
  };
  for (const auto& c : cases) {
    // A fresh log for each case keeps the output to the header and the one line under test.
    TradeLog log;
    log.add(c.trade, c.side);
    EXPECT_EQ(trades_csv(log), std::string(kTradeCsvHeader) + "\n" + c.line + "\n") << c.line;
  }
}

TEST(TradeCsv, HasTheHeaderAndOneLinePerTradeOldestFirst) {
  TradeLog log;
  EXPECT_EQ(trades_csv(log), "time,price,size,exchange,side\n");
  // The first trade has size 0 and is still written. Prices climb by a cent, from 10 to 10 + 2.99
  // = 12.99, and must print without trailing zeros or binary noise.
  for (int i = 0; i < 300; ++i) log.add(TradeUpdate{std::to_string(i), 10.0 + i / 100.0, i, "NSDQ"}, Aggressor::Buy);
  const auto lines = lines_of(trades_csv(log));
  // The header and 300 trades. This has to stop the test on a mismatch, because lines[300] is read
  // below.
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "time,price,size,exchange,side");
  EXPECT_EQ(lines[1], "0,10,0,NSDQ,buy");
  EXPECT_EQ(lines[300], "299,12.99,299,NSDQ,buy");
}

// ----- Venue shares -----

book::AggregatedLevel level(double price, std::vector<std::pair<std::string, std::int64_t>> exchanges) {
  // The level's size is summed from its exchanges, so the two cannot disagree in a test book. The
  // loop must run before the vector is moved into the level.
  std::int64_t total = 0;
  for (const auto& [name, size] : exchanges) total += size;
  return book::AggregatedLevel{price, total, std::move(exchanges)};
}

book::BookView view_of(std::vector<book::AggregatedLevel> bids, std::vector<book::AggregatedLevel> asks = {}) {
  book::BookView view;
  view.bids = std::move(bids);
  view.asks = std::move(asks);
  return view;
}

TEST(VenueShares, GiveEachExchangesShareOfTheVolumeBusiestFirstAndOfEachSide) {
  struct Case {
    const char* what;
    std::vector<VenueVolume> traded;
    std::int64_t total;
    book::BookView view;
    std::vector<VenueShare> rows;
  };
  // A percent is nullopt when the whole side shows nothing, but 0.0 when the side has size and
  // this exchange has none of it. In the thirds case the bids sum to 500: D has 300 + 100 = 400,
  // or 80 %, and A has 100, or 20 %. The unlisted case divides 50 by the given total of 200, not
  // by the sum of the rows.
  const Case cases[] = {
      {"nothing yet", {}, 0, {}, {}},
      {"600 on NSDQ and 400 on ARCA",
       {{"ARCA", 400}, {"NSDQ", 600}},
       1000,
       {},
       {{"NSDQ", 600, 60.0, 0, std::nullopt, 0, std::nullopt}, {"ARCA", 400, 40.0, 0, std::nullopt, 0, std::nullopt}}},
      {"thirds, and an exchange only on the book",
       {{"A", 1}, {"B", 1}, {"C", 1}},
       3,
       view_of({level(10.0, {{"D", 300}, {"A", 100}}), level(9.99, {{"D", 100}})},
               {level(10.01, {{"A", 50}, {"B", 50}})}),
       {{"A", 1, 100.0 / 3, 100, 20.0, 50, 50.0},
        {"B", 1, 100.0 / 3, 0, 0.0, 50, 50.0},
        {"C", 1, 100.0 / 3, 0, 0.0, 0, 0.0},
        {"D", 0, 0.0, 400, 80.0, 0, 0.0}}},
      {"volume of unlisted exchanges stays in the whole",
       {{"A", 50}},
       200,
       {},
       {{"A", 50, 25.0, 0, std::nullopt, 0, std::nullopt}}},
      {"ties by displayed size, then by name",
       {{"Z", 10}, {"Y", 10}, {"X", 10}},
       30,
       view_of({level(10.0, {{"Y", 5}})}),
       {{"Y", 10, 100.0 / 3, 5, 100.0, 0, std::nullopt},
        {"X", 10, 100.0 / 3, 0, 0.0, 0, std::nullopt},
        {"Z", 10, 100.0 / 3, 0, 0.0, 0, std::nullopt}}},
  };
  for (const auto& c : cases) {
    // The order of the rows is part of the result: by volume, then displayed size, then name. With
    // 10 shares each, Y leads through its 5 on the bid, and X comes before Z.
    const VenueShares shares = venue_shares(c.traded, c.total, shown_sizes(c.view));
    EXPECT_EQ(shares.total_volume, c.total) << c.what;
    ASSERT_EQ(shares.venues.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const VenueShare& got = shares.venues[i];
      const VenueShare& want = c.rows[i];
      EXPECT_EQ(got.exchange, want.exchange) << c.what;
      EXPECT_EQ(got.volume, want.volume) << c.what << " " << want.exchange;
      EXPECT_EQ(got.bid_size, want.bid_size) << c.what << " " << want.exchange;
      EXPECT_EQ(got.ask_size, want.ask_size) << c.what << " " << want.exchange;
      // The percents are compared exactly. One division, such as 100.0 * 10 / 30, rounds to the
      // same double as 100.0 / 3; dividing first and scaling afterwards rounds twice and may
      // differ in the last bit.
      EXPECT_EQ(got.volume_percent, want.volume_percent) << c.what << " " << want.exchange;
      EXPECT_EQ(got.bid_percent, want.bid_percent) << c.what << " " << want.exchange;
      EXPECT_EQ(got.ask_percent, want.ask_percent) << c.what << " " << want.exchange;
    }
  }
}

TEST(VenueShares, SumTheShownLevelsOfEachSide) {
  const book::BookView view =
      view_of({level(10.0, {{"A", 100}, {"B", 50}}), level(9.99, {{"B", 25}})}, {level(10.01, {{"C", 7}})});
  // B stands on two bid levels and gets one entry of 50 + 25 = 75.
  EXPECT_EQ(shown_sizes(view), (ShownSizes{{{"A", 100}, {"B", 75}}, {{"C", 7}}}));
  // Without any trades the sums of the sides must still be filled in: 100 + 75 = 175 on the bid.
  const VenueShares shares = venue_shares({}, 0, shown_sizes(view));
  EXPECT_EQ(shares.bid_size, 175);
  EXPECT_EQ(shares.ask_size, 7);
}

// ----- The tape filter -----

TEST(TapeFilter, ShowsTradesOfAtLeastItsSizeOnTheExchangesChosen) {
  const auto make = [](std::uint64_t min_size, std::optional<std::vector<std::string>> exchanges) {
    // std::get throws if make_tape_filter returned a refusal text instead, so a bad row fails the
    // test rather than passing unnoticed.
    return std::get<TapeFilter>(make_tape_filter(min_size, std::move(exchanges)));
  };
  struct Case {
    TapeFilter filter;
    std::int64_t size;
    const char* exchange;
    bool shows;
  };
  // No list of exchanges lets every exchange through, while an empty list lets none through. The
  // last two rows mix signs: size -1 compared as unsigned would look huge and pass, and the
  // largest uint64 minimum cast to int64 would become -1 and let everything pass.
  const Case cases[] = {
      {TapeFilter{}, 0, "", true},
      {make(500, std::nullopt), 499, "NSDQ", false},
      {make(500, std::nullopt), 500, "NSDQ", true},
      {make(0, std::vector<std::string>{"NSDQ", "ARCA"}), 1, "ARCA", true},
      {make(0, std::vector<std::string>{"NSDQ", "ARCA"}), 1, "EDGX", false},
      {make(0, std::vector<std::string>{"NSDQ"}), 1, "nsdq", false},
      {make(0, std::vector<std::string>{}), 1, "NSDQ", false},
      {make(100, std::vector<std::string>{"NSDQ"}), 99, "NSDQ", false},
      {make(std::numeric_limits<std::uint64_t>::max(), std::nullopt), std::numeric_limits<std::int64_t>::max(), "A",
       false},
      {make(1, std::nullopt), -1, "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter.matches(c.size, c.exchange), c.shows) << c.filter.min_size << " " << c.size << " " << c.exchange;
  }
  EXPECT_FALSE(TapeFilter{}.active());
  EXPECT_TRUE(make(1, std::nullopt).active());
  // An empty choice hides every trade, so it counts as active although its minimum size is 0.
  EXPECT_TRUE(make(0, std::vector<std::string>{}).active());
}

TEST(TapeFilter, SortsAndDedupesItsExchangesAndRefusesWhatNoExchangeIs) {
  EXPECT_EQ(std::get<TapeFilter>(make_tape_filter(0, std::vector<std::string>{"NSDQ", "ARCA", "NSDQ"})).exchanges,
            (std::vector<std::string>{"ARCA", "NSDQ"}));
  EXPECT_EQ(std::get<std::string>(make_tape_filter(0, std::vector<std::string>{"NSDQ", ""})),
            "An exchange name cannot be empty");
  EXPECT_EQ(std::get<std::string>(make_tape_filter(0, std::vector<std::string>{std::string(65, 'x')})),
            "An exchange name is at most 64 bytes");
  // 65 different names, one more than the limit. Putting X0 in place of the last leaves 65 entries
  // but 64 different names, which must pass; so duplicates have to go before the count is taken.
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) many.push_back("X" + std::to_string(i));
  EXPECT_EQ(std::get<std::string>(make_tape_filter(0, many)), "At most 64 exchanges can be chosen");
  many.pop_back();
  many.push_back("X0");  // a duplicate does not count
  EXPECT_TRUE(std::holds_alternative<TapeFilter>(make_tape_filter(0, many)));
}

}  // namespace
}  // namespace orvalis::tape
