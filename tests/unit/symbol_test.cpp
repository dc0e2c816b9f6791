// The one check every symbol passes, wherever it comes from, and the bucket that paces the
// window requests of other programs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/symbol.hpp"
#include "util/token_bucket.hpp"

namespace {

using orvalis::domain::normalize_symbol;
using orvalis::domain::symbol_refusal;

// One row of the table. given is the raw text, normalized what normalize_symbol must make of it,
// and refusal what symbol_refusal must say of that result, with nullopt for an accepted symbol.
// name becomes part of the gtest name, so it has to be unique and hold only letters and digits.
struct SymbolCase {
  const char* name;
  std::string given;
  std::string normalized;
  std::optional<std::string> refusal;
};

// Both texts are compared whole, so rewording a refusal in the domain code fails the rows that
// expect it.
const std::string kUnprintable = "Symbol may hold only printable characters";
const std::string kTooLong = "Symbol is too long (at most 32 bytes)";

class SymbolCheck : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(SymbolCheck, TrimsUpperCasesAndRefusesWhatIsNoSymbol) {
  const auto& c = GetParam();
  const std::string normalized = normalize_symbol(c.given);
  EXPECT_EQ(normalized, c.normalized);
  // The check runs on the normalized text, not on the given one. Blanks at the ends therefore do
  // not count toward the length: 2 + 32 + 2 = 36 bytes given pass as 32.
  EXPECT_EQ(symbol_refusal(normalized), c.refusal);
}

// Literals are split after some escapes because a hex escape swallows every hex digit that
// follows: the a of aapl would join \xA0. Nul passes a length of 3, since a plain literal would
// end at the zero byte. NewlineAndEscape is 36 bytes and also unprintable, so it fixes that length
// is reported first. PrintableUnicode shows that only the ASCII t changes case.
INSTANTIATE_TEST_SUITE_P(
    Table, SymbolCheck,
    ::testing::Values(
        SymbolCase{"Plain", "ABAT", "ABAT", std::nullopt},
        SymbolCase{"LowerCaseWithBlanks", "  abat\t\n", "ABAT", std::nullopt},
        SymbolCase{"ShareClass", "brk.b", "BRK.B", std::nullopt},
        SymbolCase{"InnerSpace", "a b", "A B", std::nullopt},
        SymbolCase{"UnicodeBlanksTrimmed", "\xC2\xA0" "aapl" "\xE3\x80\x80", "AAPL", std::nullopt},
        SymbolCase{"BlanksOnly", " \t ", "", std::nullopt},
        SymbolCase{"PrintableUnicode", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", std::nullopt},
        SymbolCase{"Longest", std::string(32, 'a'), std::string(32, 'A'), std::nullopt},
        SymbolCase{"OneTooLong", std::string(33, 'A'), std::string(33, 'A'), kTooLong},
        SymbolCase{"LongOnlyWithBlanks", "  " + std::string(32, 'A') + "  ", std::string(32, 'A'), std::nullopt},
        // The forged log line and terminal escape of a hostile window request.
        SymbolCase{"NewlineAndEscape", "AAPL\n2027-01-02 [error] forged \x1b[31m", "AAPL\n2027-01-02 [ERROR] FORGED \x1b[31M",
                   kTooLong},
        SymbolCase{"Newline", "A\nB", "A\nB", kUnprintable},
        SymbolCase{"Escape", "A\x1b[2J", "A\x1b[2J", kUnprintable},
        SymbolCase{"Nul", std::string("A\0B", 3), std::string("A\0B", 3), kUnprintable},
        SymbolCase{"Delete", "A\x7f", "A\x7f", kUnprintable},
        SymbolCase{"C1Control", "A\xC2\x9B" "31m", "A\xC2\x9B" "31M", kUnprintable},
        SymbolCase{"RightToLeftOverride", "A\xE2\x80\xAE" "B", "A\xE2\x80\xAE" "B", kUnprintable},
        SymbolCase{"ZeroWidthSpace", "A\xE2\x80\x8B" "B", "A\xE2\x80\x8B" "B", kUnprintable},
        SymbolCase{"ByteOrderMark", "\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "A", kUnprintable},
        SymbolCase{"NotUtf8", "A\xFF", "A\xFF", kUnprintable},
        SymbolCase{"CutSequence", "A\xC3", "A\xC3", kUnprintable},
        SymbolCase{"Overlong", "A\xC0\xAF", "A\xC0\xAF", kUnprintable},
        SymbolCase{"Surrogate", "A\xED\xA0\x80", "A\xED\xA0\x80", kUnprintable}),
    [](const auto& info) { return std::string(info.param.name); });

// Time is handed to take, so the test moves the clock by itself and needs no sleeping.
TEST(TokenBucket, LetsABurstThroughThenPacesTheRest) {
  using Clock = orvalis::util::TokenBucket::Clock;
  using namespace std::chrono_literals;
  orvalis::util::TokenBucket bucket(4, 2);
  const Clock::time_point t0{};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(bucket.take(t0)) << i;
  EXPECT_FALSE(bucket.take(t0));
  // At two a second, 400 ms earn 0.8 of a token, which is too little. The refused call must keep
  // that fraction, or the call at 500 ms would not find a whole token.
  EXPECT_FALSE(bucket.take(t0 + 400ms));
  EXPECT_TRUE(bucket.take(t0 + 500ms));  // two a second: one more every half second
  EXPECT_FALSE(bucket.take(t0 + 600ms));
  // A long pause fills the bucket to its burst, no further.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(bucket.take(t0 + 60s)) << i;
  // The 59.5 s since the last token was taken would earn 119 more; only the burst of 4 was there
  // to take.
  EXPECT_FALSE(bucket.take(t0 + 60s));
}

}  // namespace
