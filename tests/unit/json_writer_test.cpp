/*
 * Checks the text that append_double, append_string and Writer produce, mostly against exact
 * expected strings, and by reading it back where more than one spelling is acceptable. The two
 * append functions add to a string the caller owns, so small helpers wrap them to return the text
 * of one value. Writer builds a whole document through chained calls, in which every begin needs
 * its matching end and each value inside an object follows its key. Tables of named cases cover
 * single values; Boost.JSON and strtod confirm that the output is valid and keeps its value.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "util/json_writer.hpp"

using orvalis::json::append_double;
using orvalis::json::append_string;
using orvalis::json::Writer;

namespace {

// Starts from an empty string, so the result is exactly what append_double added for this value.
std::string double_text(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

// Leaves out the quoting argument and so exercises the default, which unlike Quoting::Script
// passes U+2028 and stray bytes through unchanged.
std::string string_text(std::string_view value) {
  std::string out;
  append_string(out, value);
  return out;
}

// Quoted for a script the host runs in the page: JSON's escaping, plus what a script cannot
// take as it is.
TEST(AppendString, ScriptQuotingReplacesBrokenUtf8AndEscapesLineSeparators) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c\n", R"("a\"b\\c\n")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // kept as UTF-8
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", R"("x\u2028y\u2029z")"},
      {"\xFF\xC3", R"("\ufffd\ufffd")"},                  // a stray byte, a cut sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                  // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},         // a surrogate
      {std::string("\x01\0", 2), R"("\u0001\u0000")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.text, orvalis::json::Quoting::Script);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
  // JSON quoting leaves the bytes above ASCII alone.
  EXPECT_EQ(string_text("x\xE2\x80\xA8\xFF"), "\"x\xE2\x80\xA8\xFF\"");
}

// The name becomes part of the test's name through the lambda at the end of the table, so it must
// be unique there and hold only letters, digits or underscores.
struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

class AppendDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(AppendDouble, WritesShortestPlainDecimal) {
  EXPECT_EQ(double_text(GetParam().value), GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// 0.1 + 0.2 needs all 17 digits, because the shorter 0.3 reads back as a different double. NaN and
// the infinities have no JSON number and become null. 1e-7 and 1e15 must come out without an
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendDouble,
    ::testing::Values(DoubleCase{"Fraction", 10.5, "10.5"},
                      DoubleCase{"OneTenth", 0.1, "0.1"},
                      DoubleCase{"SumNotExactlyThreeTenths", 0.1 + 0.2, "0.30000000000000004"},
                      DoubleCase{"TinyStaysPlain", 1e-7, "0.0000001"},
                      DoubleCase{"Integer", 100.0, "100"},
                      DoubleCase{"LargeInteger", 1e15, "1000000000000000"},
                      DoubleCase{"Zero", 0.0, "0"},
                      DoubleCase{"Negative", -2.25, "-2.25"},
                      DoubleCase{"Price", 187.43, "187.43"},
                      DoubleCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "null"},
                      DoubleCase{"Infinity", kInf, "null"},
                      DoubleCase{"NegativeInfinity", -kInf, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both spellings pass the last check as well, since -0.0 compares equal to 0.0.
TEST(AppendDouble, NegativeZeroIsValidJsonZero) {
  const std::string text = double_text(-0.0);
  EXPECT_TRUE(text == "-0" || text == "0") << text;
  EXPECT_EQ(boost::json::parse(text).to_number<double>(), 0.0);
}

TEST(AppendDouble, ExtremeMagnitudesStayValidJsonAndRoundTrip) {
  // Too long for plain digits: any valid JSON number that reads back exactly will do.
  for (double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::denorm_min(), 1e300, 1e-300,
                       123456789.123456789}) {
    const std::string text = double_text(value);
    SCOPED_TRACE(text);
    // With an error code, a parse failure yields a null value instead of an exception, so the loop
    // goes on to the remaining values.
    boost::system::error_code ec;
    EXPECT_TRUE(boost::json::parse(text, ec).is_number());
    EXPECT_FALSE(ec);
    // Boost.JSON 1.81 may read long mantissas one ulp off; strtod reads them exactly.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
  }
}

TEST(AppendDouble, AppendsWithoutTouchingExistingText) {
  std::string out = "[";
  append_double(out, 1.5);
  EXPECT_EQ(out, "[1.5");
}

// The value is a std::string because one case holds a NUL, which would end a C string early. The
// expected text can stay a C string, as its NUL is already escaped.
struct StringCase {
  const char* name;
  std::string value;
  const char* text;
};

class AppendString : public ::testing::TestWithParam<StringCase> {};

TEST_P(AppendString, QuotesAndEscapes) {
  EXPECT_EQ(string_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendString,
    ::testing::Values(StringCase{"Plain", "NSDQ", R"("NSDQ")"},
                      StringCase{"Empty", "", R"("")"},
                      StringCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                      StringCase{"CommonControls", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
                      StringCase{"OtherControls", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
                      StringCase{"EmbeddedNul", std::string("a\0b", 3), R"("a\u0000b")"},
                      StringCase{"SlashUnescaped", "a/b", R"("a/b")"},
                      StringCase{"NonAsciiKeptAsUtf8", "Zürich — 株式 🚀",
                                 "\"Zürich — 株式 🚀\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendString, EscapedTextParsesBackToOriginal) {
  std::string all;
  // Covers every ASCII character except NUL, which the table above handles. The two characters
  // added afterwards bring in sequences of two and three bytes.
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "é€";
  const std::string text = string_text(all);
  EXPECT_EQ(boost::json::parse(text).as_string(), all);
}

TEST(Writer, NestedObjectsAndArraysGetCommasOnlyBetweenSiblings) {
  Writer w;
  // Commas depend on the nesting level: closing the inner arrays must leave the outer one knowing
  // that its next object needs a comma. The explicit integer types pick the overloads; the count
  // is the largest unsigned 64-bit value and would print as -1 if taken as signed. Raw text is
  // inserted as it stands but still counts as the value of its key.
  w.begin_object()
      .key("type").value("depth")
      .key("bids").begin_array()
          .begin_object().key("price").value(10.5).key("total_size").value(std::int64_t{400})
              .key("exchanges").begin_array()
                  .begin_array().value("ARCA").value(std::int64_t{300}).end_array()
                  .begin_array().value("").value(std::int64_t{100}).end_array()
              .end_array()
          .end_object()
          .begin_object().key("price").value(10.25).end_object()
      .end_array()
      .key("empty_object").begin_object().end_object()
      .key("empty_array").begin_array().end_array()
      .key("count").value(std::uint64_t{18446744073709551615ull})
      .key("flag").value(true)
      .key("missing").value(std::optional<double>{})
      .key("present").value(std::optional<double>{0.1})
      .key("nan").value(std::numeric_limits<double>::quiet_NaN())
      .key("small").value(std::int32_t{-7})
      .key("raw").raw(R"({"a":[1,2]})")
      .end_object();

  EXPECT_EQ(w.str(),
            R"({"type":"depth","bids":[{"price":10.5,"total_size":400,"exchanges":)"
            R"([["ARCA",300],["",100]]},{"price":10.25}],"empty_object":{},"empty_array":[],)"
            R"("count":18446744073709551615,"flag":true,"missing":null,"present":0.1,)"
            R"("nan":null,"small":-7,"raw":{"a":[1,2]}})");
  // Guards the expected text itself: parse throws if the string compared above is not valid JSON.
  EXPECT_NO_THROW(boost::json::parse(w.str()));
}

TEST(Writer, TopLevelArrayOfScalars) {
  Writer w;
  // The smallest 64-bit integer has no positive counterpart, so its digits cannot be obtained by
  // simply negating it.
  w.begin_array()
      .value(std::int64_t{std::numeric_limits<std::int64_t>::min()})
      .null()
      .value(false)
      .value(std::string("x"))
      .value(-0.5)
      .end_array();
  EXPECT_EQ(std::move(w).str(), R"([-9223372036854775808,null,false,"x",-0.5])");
}

TEST(Writer, KeysAreEscapedLikeStrings) {
  Writer w;
  // An unescaped quote would end the key early and break the document.
  w.begin_object().key("a\"b\n").value(1).end_object();
  EXPECT_EQ(w.str(), R"({"a\"b\n":1})");
}

}  // namespace
