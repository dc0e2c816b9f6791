// The alert engine: the four kinds against sequences of trades and bands, repeating and
// re-arming, other symbols' trades, the checks on new and restored alerts, ids, and the
// texts of a fired alert.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "domain/alert_engine.hpp"
#include "domain/alert_text.hpp"

namespace orvalis::alerts {
namespace {

using ibkr::TradeUpdate;

// Feeds trades and price bands to an alert engine and compares which alerts fire, in what order
// and with what text. The engine tests build their own AlertEngine, so bands, last trades and
// armed states do not pass from one test to another. Alerts go in through added(), or through
// restore() for saved ones; on_trade() and on_band() then return the alerts that fired, while
// alerts() and revision() show what the call left behind. Order matters within a test, since a
// firing disarms an alert that does not re-arm by itself and later steps depend on that.
// Table-driven tests replay short lists of steps and name the failing row with SCOPED_TRACE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The defaults show up in expected texts: a case that passes just a price and a size still expects
// "NSDQ" in its message, so changing the default exchange breaks those strings.
TradeUpdate trade(double price, std::int64_t size = 100, std::string exchange = "NSDQ") {
  return TradeUpdate{"09:30:01", price, size, std::move(exchange)};
}

// A refused request is recorded as a failure but does not stop the test: the caller goes on with a
// default Alert, so later checks on its id may fail as a consequence.
Alert added(AlertEngine& engine, NewAlert request) {
  auto result = engine.add(std::move(request));
  if (auto* problem = std::get_if<AlertProblem>(&result)) {
    ADD_FAILURE() << problem->argument << ": " << problem->expected;
    return {};
  }
  return std::get<Alert>(result);
}

// One step of a sequence: a trade of a symbol, or a new band for it.
struct Step {
  // Decides how a and b are read; the enum is unscoped so that the helpers below can write
  // Step::Trade and Step::Band.
  enum { Trade, Band } what;
  std::string symbol;
  double a;  // price, or limit up
  // Trade sizes share this double with limit down and are cast back to an integer before they
  // reach the engine, so use whole numbers for them.
  double b;  // size, or limit down
};

Step t(double price, double size = 100) { return {Step::Trade, "ABAT", price, size}; }
Step other(double price, double size = 100) { return {Step::Trade, "ZZZZ", price, size}; }
// Limit up comes first, as in on_band. A limit of 0 means that side is absent, so band(0, 9.6)
// leaves just limit down and band(0, 0) leaves nothing to be near.
Step band(double up, double down, std::string symbol = "ABAT") { return {Step::Band, std::move(symbol), up, down}; }

struct SequenceCase {
  const char* name;
  const char* kind;
  double value;
  bool repeat;
  std::vector<Step> steps;
  std::string fires;  // one mark per step: 'F' fired, '.' silent
  // Catches a re-arming that the marks cannot show: with price_above 10.5 repeating, 10.6 fires,
  // 10.5 and 10.7 stay silent, and a final 10.2 re-arms without firing, giving "F..." and true.
  bool armed_after;
};

TEST(AlertEngine, KindsAgainstSequencesOfTrades) {
  // The luld_near rows sit close to the edge of the zone. With a band of 10.6 and 9.6 and a value
  // of 1, the zone reaches about 0.106 below limit up and 0.096 above limit down. A trade at 10.5
  // is 0.10 away and fires; 9.65 is 0.05 away and fires; 9.7 is 0.10 from limit down, just
  // outside, so it re-arms the alert and the following 10.7 can fire. Moving a price by a cent can
  // change the expected marks.
  const std::vector<SequenceCase> cases = {
      {"price_above fires at the value, once", "price_above", 10.5, false,
       {t(10.4), t(10.5), t(10.6), t(10.4), t(10.55)}, ".F...", false},
      {"price_above repeating re-arms below the value", "price_above", 10.5, true,
       {t(10.5), t(10.6), t(10.49), t(10.5)}, "F..F", false},
      {"a print at the value does not re-arm it", "price_above", 10.5, true,
       {t(10.6), t(10.5), t(10.7), t(10.2)}, "F...", true},
      {"price_below fires at the value, once", "price_below", 10.5, false,
       {t(10.6), t(10.5), t(10.4), t(10.6), t(10.3)}, ".F...", false},
      {"price_below repeating re-arms above the value", "price_below", 10.5, true,
       {t(10.4), t(10.3), t(10.51), t(10.2)}, "F..F", false},
      {"another symbol's trades are not evaluated", "price_above", 10.5, true,
       {other(11), other(12), t(10), other(13)}, "....", true},
      {"a price that is not a number neither fires nor re-arms", "price_above", 10.5, true,
       {t(kNaN), t(10.6), t(kNaN), t(10.7)}, ".F..", false},
      {"large_print fires at the size, once", "large_print", 10000, false,
       {t(10, 9999), t(10, 10000), t(10, 500), t(10, 20000)}, ".F..", false},
      {"a repeating large_print never disarms", "large_print", 10000, true,
       {t(10, 10000), t(10, 10000), t(10, 500), t(10, 15000), other(10, 50000)}, "FF.F.", true},
      {"luld_near without a band stays silent", "luld_near", 1, false,
       {t(10.59), band(10.6, 9.6, "ZZZZ"), t(10.59), band(0, 0), t(10.59)}, ".....", true},
      {"luld_near fires within the percentage of limit up, once", "luld_near", 1, false,
       {band(10.6, 9.6), t(10.0), t(10.5), t(10.55), t(10.0), t(10.58)}, "..F...", false},
      {"luld_near repeating re-arms when the last trade leaves the zone", "luld_near", 1, true,
       {band(10.6, 9.6), t(10.5), t(10.52), t(10.0), t(9.65), t(9.7), t(10.7)}, ".F..F.F", false},
      {"luld_near fires when the band moves onto the last trade", "luld_near", 0.5, true,
       {band(12, 8), t(10.0), band(10.04, 9.0), band(12, 8), band(10.0, 9.0)}, "..F.F", false},
      {"luld_near with one limit absent uses the other", "luld_near", 1, false,
       {band(0, 9.6), t(10.59), t(9.69)}, "..F", false},
      {"a print beyond a limit counts as near it", "luld_near", 1, false,
       {band(10.6, 9.6), t(10.8)}, ".F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per row keeps the band, last trade and disarmed state of one row out of the
    // next.
    AlertEngine engine(1);
    const Alert alert = added(engine, {"ABAT", c.kind, c.value, c.repeat});
    std::string fires;
    for (const auto& step : c.steps) {
      const auto out = step.what == Step::Trade
                           ? engine.on_trade(step.symbol, trade(step.a, static_cast<std::int64_t>(step.b)))
                           : engine.on_band(step.symbol, step.a, step.b);
      // One alert exists, so one step can fire at most once. A failed ASSERT leaves the whole
      // test, and the remaining rows do not run.
      ASSERT_LE(out.size(), 1u);
      if (!out.empty()) {
        EXPECT_EQ(out[0].id, alert.id);
      }
      // Bands get a mark too, so position i in the string is step i of the row.
      fires += out.empty() ? '.' : 'F';
    }
    EXPECT_EQ(fires, c.fires);
    EXPECT_EQ(engine.alerts().at(0).armed, c.armed_after);
  }
}

TEST(AlertEngine, OneTradeFiresEveryMatchingAlertOfItsSymbolInOrder) {
  AlertEngine engine(7);
  const Alert above = added(engine, {"ABAT", "price_above", 10, false});
  added(engine, {"ZZZZ", "price_above", 10, false});
  const Alert big = added(engine, {"ABAT", "large_print", 500, false});
  added(engine, {"ABAT", "price_below", 9, false});

  // At 10.25 for 800 shares the trade meets price_above 10 and large_print 500, but not
  // price_below 9. The results come in the order the alerts were added.
  const auto out = engine.on_trade("ABAT", trade(10.25, 800));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, above.id);
  EXPECT_EQ(out[1].id, big.id);
  EXPECT_TRUE(engine.alerts()[1].armed);  // ZZZZ's
  EXPECT_TRUE(engine.alerts()[3].armed);
}

TEST(AlertEngine, AFiredAlertCarriesTheTradeAndItsTexts) {
  AlertEngine engine(3);
  const Alert alert = added(engine, {"ABAT", "price_above", 10.5, false});
  const auto out = engine.on_trade("ABAT", TradeUpdate{"20240105 09:30:01.250", 10.52, 300, "NSDQ"});
  ASSERT_EQ(out.size(), 1u);
  // Compares the whole struct, so a new field in FiredAlert has to be added here. The trade's time
  // is expected back unchanged, although its form differs from the one trade() uses.
  EXPECT_EQ(out[0], (FiredAlert{alert.id, "ABAT", AlertKind::PriceAbove, 10.5, 10.52, 300, "20240105 09:30:01.250",
                                "NSDQ", "ABAT 10.52 \xE2\x89\xA5 10.50 (NSDQ 300)", "ABAT \xE2\x89\xA5 10.50"}));
}

struct TextCase {
  const char* kind;
  double value;
  // Bands only: the loop below passes every step to on_band without looking at `what`, so a trade
  // put here would be taken for a pair of limits.
  std::vector<Step> before;
  TradeUpdate trade;
  std::string message;
  std::string condition;
};

TEST(AlertEngine, MessagesAndConditionsOfEachKind) {
  // The rows also fix the formatting: 0.50126 is rounded to 0.5013 while the value 0.5 is padded
  // to 0.50, an empty exchange leaves "(100)" or drops the brackets altogether, and a fractional
  // share count such as 2500.5 is shown without a thousands separator.
  const std::vector<TextCase> cases = {
      {"price_below", 10.5, {}, trade(10.48, 1200), "ABAT 10.48 \xE2\x89\xA4 10.50 (NSDQ 1,200)",
       "ABAT \xE2\x89\xA4 10.50"},
      {"price_above", 0.5, {}, trade(0.50126, 100, ""), "ABAT 0.5013 \xE2\x89\xA5 0.50 (100)",
       "ABAT \xE2\x89\xA5 0.50"},
      {"large_print", 10000, {}, trade(10.5, 12000, "ARCA"),
       "ABAT 12,000 \xE2\x89\xA5 10,000 shares at 10.50 (ARCA)", "ABAT print \xE2\x89\xA5 10,000 shares"},
      {"large_print", 2500.5, {}, trade(10.5, 3000, ""), "ABAT 3,000 \xE2\x89\xA5 2500.5 shares at 10.50",
       "ABAT print \xE2\x89\xA5 2500.5 shares"},
      {"luld_near", 1.5, {band(10.6, 9.6)}, trade(10.52, 300),
       "ABAT 10.52 within 1.5% of limit up 10.60 (NSDQ 300)", "ABAT within 1.5% of a LULD limit"},
      {"luld_near", 1.5, {band(10.6, 9.6)}, trade(9.7, 300), "ABAT 9.70 within 1.5% of limit down 9.60 (NSDQ 300)",
       "ABAT within 1.5% of a LULD limit"},
      // A band so narrow that both limits are near: the nearer one is named.
      {"luld_near", 50, {band(10.6, 9.6)}, trade(10.3, 300), "ABAT 10.30 within 50% of limit up 10.60 (NSDQ 300)",
       "ABAT within 50% of a LULD limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    AlertEngine engine(1);
    added(engine, {"ABAT", c.kind, c.value, false});
    // The band has to be known before the trade is judged. It cannot use up the alert, because no
    // trade has arrived yet for it to be compared with.
    for (const auto& step : c.before) engine.on_band(step.symbol, step.a, step.b);
    const auto out = engine.on_trade("ABAT", c.trade);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, c.message);
    EXPECT_EQ(out[0].condition, c.condition);
  }
}

TEST(AlertText, PricesShowTwoToFourDecimals) {
  EXPECT_EQ(format_price(10.5), "10.50");
  EXPECT_EQ(format_price(10), "10.00");
  EXPECT_EQ(format_price(10.525), "10.525");
  EXPECT_EQ(format_price(0.12345), "0.1235");  // the nearest double lies above the half
  EXPECT_EQ(format_price(0.0001), "0.0001");
  // Prices carry no thousands separator, unlike share counts.
  EXPECT_EQ(format_price(1234.5), "1234.50");
  EXPECT_EQ(format_shares(std::int64_t{1234567}), "1,234,567");
  EXPECT_EQ(format_shares(std::int64_t{999}), "999");
  EXPECT_EQ(format_shares(std::int64_t{-1000}), "-1,000");
  EXPECT_EQ(format_shares(1e6), "1,000,000");
}

TEST(AlertEngine, RefusesBadArgumentsNamingTheArgument) {
  struct Case {
    NewAlert request;
    std::string argument;
  };
  // Kinds are matched with case, and the value has to be finite and above zero whatever the kind.
  const std::vector<Case> cases = {
      {{"", "price_above", 10, false}, "symbol"},
      {{std::string(33, 'A'), "price_above", 10, false}, "symbol"},
      {{"ABAT", "price_between", 10, false}, "kind"},
      {{"ABAT", "PRICE_ABOVE", 10, false}, "kind"},
      {{"ABAT", "", 10, false}, "kind"},
      {{"ABAT", "price_above", 0, false}, "value"},
      {{"ABAT", "luld_near", -1.5, false}, "value"},
      {{"ABAT", "large_print", kNaN, false}, "value"},
      {{"ABAT", "large_print", std::numeric_limits<double>::infinity(), false}, "value"},
  };
  AlertEngine engine(1);
  for (const auto& c : cases) {
    // The value is not in this trace, so the NaN and infinity rows both show as ABAT/large_print.
    SCOPED_TRACE(c.request.symbol + "/" + c.request.kind);
    const auto result = engine.add(c.request);
    ASSERT_TRUE(std::holds_alternative<AlertProblem>(result));
    EXPECT_EQ(std::get<AlertProblem>(result).argument, c.argument);
  }
  EXPECT_TRUE(engine.alerts().empty());
  // A refusal must not count as a change; the counter of a new engine is still 0 after all the
  // rows.
  EXPECT_EQ(engine.revision(), 0u);
}

TEST(AlertEngine, StopsAddingAtTheLimit) {
  AlertEngine engine(1);
  for (std::size_t i = 0; i < kMaxAlerts; ++i) added(engine, {"ABAT", "price_above", 10.0 + i, false});
  const auto result = engine.add({"ABAT", "price_above", 5, false});
  ASSERT_TRUE(std::holds_alternative<AlertProblem>(result));
  // The argument is empty because the total is refused, not one field of the request. The number
  // is written out, so a new limit in the message must be entered here as well.
  EXPECT_EQ(std::get<AlertProblem>(result), (AlertProblem{"", "at most 1000 alerts"}));
  EXPECT_EQ(engine.alerts().size(), kMaxAlerts);
}

TEST(AlertEngine, IdsAreUniqueAndDifferBetweenRuns) {
  AlertEngine first(11);
  AlertEngine second(12);
  // Shared by both engines, so a repeated id fails whether it comes from the same engine or from
  // the other one.
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    for (AlertEngine* engine : {&first, &second}) {
      // The same request is accepted again and again: equal alerts are told apart by id alone.
      const Alert alert = added(*engine, {"ABAT", "price_above", 10, false});
      EXPECT_EQ(alert.id.size(), 12u);
      EXPECT_EQ(alert.id.find_first_not_of("0123456789abcdef"), std::string::npos) << alert.id;
      EXPECT_TRUE(ids.insert(alert.id).second) << alert.id;
    }
  }
}

TEST(AlertEngine, RemovesByIdKeepingTheOrderOfTheRest) {
  AlertEngine engine(5);
  const Alert a = added(engine, {"ABAT", "price_above", 11, false});
  const Alert b = added(engine, {"ABAT", "price_above", 12, false});
  const Alert c = added(engine, {"ABAT", "price_above", 13, false});
  EXPECT_FALSE(engine.remove("nope"));
  EXPECT_TRUE(engine.remove(b.id));
  EXPECT_FALSE(engine.remove(b.id));
  ASSERT_EQ(engine.alerts().size(), 2u);
  EXPECT_EQ(engine.alerts()[0].id, a.id);
  EXPECT_EQ(engine.alerts()[1].id, c.id);

  // The removed alert no longer fires; the others still do.
  const auto out = engine.on_trade("ABAT", trade(12.5));
  // 12.5 reaches 11 and the removed 12 but not 13, so exactly one alert is left to fire.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, a.id);
}

TEST(AlertEngine, RestoredAlertsKeepTheirIdsAndArmedStates) {
  AlertEngine engine(9);
  // The last two flags are repeat and armed. These ids are shorter than generated ones and not all
  // hexadecimal, so restore must not insist on the generated form.
  const std::vector<Alert> saved = {
      {"done0000", "ABAT", AlertKind::PriceAbove, 10, false, false},  // fired before the restart
      {"again000", "ABAT", AlertKind::PriceAbove, 10, true, false},   // repeating, fired
      {"armed000", "ABAT", AlertKind::PriceBelow, 9, false, true},
  };
  ASSERT_EQ(engine.restore(saved), std::nullopt);
  EXPECT_EQ(engine.alerts(), saved);

  // The price meets both price_above alerts, but both were saved disarmed and so stay silent.
  EXPECT_TRUE(engine.on_trade("ABAT", trade(10.5)).empty());
  engine.on_trade("ABAT", trade(9.5));  // re-arms the repeating one
  const auto out = engine.on_trade("ABAT", trade(10.5));
  // done0000 saw the same dip to 9.5 but does not repeat, so it stays disarmed for good.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "again000");

  const Alert fresh = added(engine, {"ABAT", "large_print", 100, false});
  EXPECT_EQ(engine.alerts().back().id, fresh.id);
}

TEST(AlertEngine, RefusesARestoredSetWithAFaultAndKeepsWhatItHad) {
  const Alert good{"a1", "ABAT", AlertKind::PriceAbove, 10, false, true};
  struct Case {
    std::vector<Alert> alerts;
    std::string reason;
  };
  // Positions in the reasons count from 1. Rows that begin with a good alert show that a fault
  // further on rejects the whole set, not just the faulty entry.
  const std::vector<Case> cases = {
      {{good, good}, "alert 2: `id` a1 appears twice"},
      {{good, {"", "ABAT", AlertKind::PriceAbove, 10, false, true}}, "alert 2: `id` is not a valid alert id"},
      {{{"a<b>", "ABAT", AlertKind::PriceAbove, 10, false, true}}, "alert 1: `id` is not a valid alert id"},
      {{{"a2", "", AlertKind::PriceAbove, 10, false, true}}, "alert 1: `symbol` is not a symbol that is not empty"},
      {{{"a2", "ABAT", AlertKind::LuldNear, 0, false, true}}, "alert 1: `value` is not a positive finite number"},
  };
  AlertEngine engine(1);
  const Alert kept = added(engine, {"ABAT", "price_below", 5, false});
  for (const auto& c : cases) {
    // restore answers nullopt on success, which never equals a string, so a set accepted by
    // mistake fails here too.
    EXPECT_EQ(engine.restore(c.alerts), c.reason);
    ASSERT_EQ(engine.alerts().size(), 1u);
    EXPECT_EQ(engine.alerts()[0], kept);
  }
}

TEST(AlertEngine, RevisionMovesWithEveryChangeAndOnlyThen) {
  AlertEngine engine(2);
  const Alert alert = added(engine, {"ABAT", "price_above", 10, true});
  const auto after_add = engine.revision();
  engine.on_trade("ABAT", trade(9));  // armed already: nothing changes
  EXPECT_EQ(engine.revision(), after_add);
  engine.on_trade("ABAT", trade(10));  // fires
  const auto after_fire = engine.revision();
  // Checks for growth and not for a certain step, so the engine may raise the counter by more than
  // one.
  EXPECT_GT(after_fire, after_add);
  // Still over the value but already disarmed, so nothing fires and nothing changes.
  engine.on_trade("ABAT", trade(11));
  EXPECT_EQ(engine.revision(), after_fire);
  engine.on_trade("ABAT", trade(9));  // re-arms
  EXPECT_GT(engine.revision(), after_fire);
  const auto before_remove = engine.revision();
  engine.remove(alert.id);
  EXPECT_GT(engine.revision(), before_remove);
}

TEST(AlertEngine, ForgettingAMarketDropsItsBandAndLastTrade) {
  AlertEngine engine(4);
  added(engine, {"ABAT", "luld_near", 1, true});
  engine.on_band("ABAT", 10.6, 9.6);
  // 10.0 is 0.6 and 0.4 from the limits, well outside the 1% zone, so the alert is still armed for
  // the checks below.
  engine.on_trade("ABAT", trade(10.0));
  engine.forget_market("ABAT");
  EXPECT_TRUE(engine.on_trade("ABAT", trade(10.59)).empty());  // no band any more
  // Needed a second time because the trade just sent became the last trade again: at 0.01 from
  // limit up it would fire as soon as the next band arrived.
  engine.forget_market("ABAT");
  // A band after the forgetting has no last trade to judge until the next one.
  EXPECT_TRUE(engine.on_band("ABAT", 10.6, 9.6).empty());
  // Shows that forgetting the market kept the alert itself, still armed, and that the band set
  // after it is in use.
  EXPECT_EQ(engine.on_trade("ABAT", trade(10.59)).size(), 1u);
}

}  // namespace
}  // namespace orvalis::alerts
