// The tape's options: --tape-tiers N,M (two tiers below --large-print) and --print-sound,
// parsed, checked and handed to the page in get_preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"
#include "host_test_support.hpp"
#include "startup.hpp"

namespace {

using orvalis::config::ParseErrorKind;
using orvalis::config::ParseResult;

// Puts command lines through parse_args in memory and checks the two tape options from both ends.
// The first two tests look at the ParseResult itself: the values when it is ok, the error's kind
// and message when it is not. The fixture test carries the parsed arguments on through
// make_startup_values into the host's state and reads them back as the JSON that get_preferences
// answers. The helper's argv borrows the strings of args, so args must outlive the call.
ParseResult parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"orvalis-gui"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return orvalis::config::parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(TapeOptions, TiersAreTwoRisingSizesBelowTheLargePrintThreshold) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::uint64_t> tiers;  // none: a bad value
  };
  const Case cases[] = {
      {{}, {}},
      {{"--tape-tiers", "1000,5000"}, {1000, 5000}},
      {{"--tape-tiers=1,9999"}, {1, 9999}},
      {{"--tape-tiers", "100,200", "--large-print", "250"}, {100, 200}},
      {{"--tape-tiers", "20000,50000", "--large-print", "0"}, {20000, 50000}},  // no threshold to stay under
      {{"--tape-tiers", "5000,1000"}, {}},
      {{"--tape-tiers", "1000,1000"}, {}},
      {{"--tape-tiers", "0,5"}, {}},
      {{"--tape-tiers", "1000"}, {}},
      {{"--tape-tiers", "1000,"}, {}},
      {{"--tape-tiers", "1000,5000,9000"}, {}},
      {{"--tape-tiers", "-1,5"}, {}},
      {{"--tape-tiers", "1e3,5000"}, {}},
      {{"--tape-tiers", " 1000,5000"}, {}},
      {{"--tape-tiers", "1000,10000"}, {}},  // the upper tier reaches the default threshold
      {{"--tape-tiers", "100,300", "--large-print", "250"}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const ParseResult result = parse(c.args);
    // An empty tiers list has two meanings: with no arguments the option was simply not given and
    // the parse succeeds, with arguments it marks a line that must be refused.
    const bool refused = c.tiers.empty() && !c.args.empty();
    // This has to be an ASSERT: the branches below read error() or args(), and each fits just one
    // outcome.
    ASSERT_EQ(result.ok(), !refused) << line;
    if (refused) {
      EXPECT_EQ(result.error().kind, ParseErrorKind::invalid_value) << line;
      EXPECT_NE(result.error().message.find("--tape-tiers"), std::string::npos) << result.error().message;
    } else {
      EXPECT_EQ(result.args().tape_tiers, c.tiers) << line;
    }
  }
  EXPECT_NE(orvalis::config::help_text().find("--tape-tiers N,M"), std::string::npos);
}

TEST(TapeOptions, PrintSoundIsAFlag) {
  EXPECT_FALSE(parse({}).args().print_sound);
  EXPECT_TRUE(parse({"--print-sound"}).args().print_sound);
  EXPECT_EQ(parse({"--print-sound=true"}).error().kind, ParseErrorKind::flag_with_value);
}

class TapePreferences : public orvalis::testing::HostFixture {};

TEST_F(TapePreferences, ThePageReadsTheTiersAndTheSoundInGetPreferences) {
  const auto preferences_of = [&](const std::vector<std::string>& args) {
    reset_state(orvalis_gui::make_startup_values(parse(args).args(), orvalis_gui::SavedSettings{}));
    const auto [ok, body] = call("get_preferences", "{}");
    // EXPECT is needed here, since ASSERT returns without a value and would not compile in a
    // lambda that returns the JSON.
    EXPECT_TRUE(ok);
    return orvalis::testing::json(body);
  };
  const auto plain = preferences_of({});
  EXPECT_TRUE(plain.at("tape_tiers").is_null());
  EXPECT_FALSE(plain.at("print_sound").as_bool());
  const auto chosen = preferences_of({"--tape-tiers", "1000,5000", "--print-sound"});
  EXPECT_EQ(chosen.at("tape_tiers"), orvalis::testing::json("[1000,5000]"));
  EXPECT_TRUE(chosen.at("print_sound").as_bool());
  // No --large-print was given, so this is the default threshold, the one that refuses 1000,10000
  // above and lets 1,9999 through.
  EXPECT_EQ(chosen.at("large_print").to_number<std::uint64_t>(), 10000u);
}

}  // namespace
