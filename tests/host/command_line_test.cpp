/*
 * Runs the command-line parser on argument lists and checks the complete outcome: the parsed
 * options, or the kind and text of the error. A helper puts a fixed program path in front of each
 * list before calling the parser. Accepted lines are compared with the defaults plus the stated
 * changes, so an option that disturbs another field fails too. Rejected lines must name the
 * culprit and show the usage. The last tests check the layout of the help text and where the
 * program name in it comes from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program/command_line.hpp"

using orvalis::config::Args;
using orvalis::config::default_args;
using orvalis::config::executable_name;
using orvalis::config::help_text;
using orvalis::config::parse_args;
using orvalis::config::ParseErrorKind;
using orvalis::config::ParseResult;

namespace {

// The folder part is there to be dropped: the usage line below shows just the file name.
constexpr const char* kArgv0 = "/opt/orvalis/bin/orvalis-gui";
constexpr const char* kUsage = "Usage: orvalis-gui [OPTIONS] [SYMBOL]";

// argv points into the strings of args, which stay alive during the call. No null pointer ends the
// array, so the parser has to stop by the count.
ParseResult parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{kArgv0};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The brackets make empty and blank arguments visible in a failure, for example [--depth][] for an
// empty value.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(ConfigDefaults, NoArgumentsGiveTheBuiltInDefaults) {
  // The values are written out here because the later tests take default_args() as their base and
  // would not notice a changed default.
  const Args d = default_args();
  EXPECT_FALSE(d.symbol.has_value());
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 30401);
  EXPECT_EQ(d.client_id, 1100);
  EXPECT_EQ(d.ibkr_rows, 10);
  EXPECT_EQ(d.depth, 15u);
  EXPECT_EQ(d.luld_ws_url, "ws://127.0.0.1:30083/api/ws/luld");
  EXPECT_FALSE(d.luld_enabled);
  EXPECT_FALSE(d.chart);
  EXPECT_EQ(d.remote, "ws://127.0.0.1:30083/api/ws/l2");
  EXPECT_FALSE(d.api_key.has_value());
  EXPECT_EQ(d.log_level, "info");
  EXPECT_EQ(d.log_file, "/tmp/orvalis-tui.log");
  EXPECT_FALSE(d.record.has_value());
  EXPECT_EQ(d.stale_after, 5u);
  EXPECT_EQ(d.large_print, 10000u);

  const ParseResult r = parse({});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The structs are compared whole, so parsing an empty line must not alter any field.
  EXPECT_EQ(r.args(), d);
}

TEST(ConfigDefaults, MissingArgv0StillParses) {
  // A program can be started with no arguments at all, not even its name, so the parser must not
  // read argv[0] before looking at the count.
  const ParseResult r = parse_args(0, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.args(), default_args());
}

// The function makes only the changes that the arguments should cause; fields it leaves alone are
// expected to keep their defaults.
struct Accepted {
  std::vector<std::string> args;
  std::function<void(Args&)> expect;  // applied to the defaults
};

TEST(ConfigParse, AcceptedCommandLines) {
  // Numbers are tried at the edges of their types: ports 0 and 65535, client IDs at both ends of
  // 32 bits, and a depth of 2^64 - 1, which needs a 64-bit size_t. "-5" after --client-id is taken
  // as its value despite the dash. A repeated flag is accepted, while a repeated option with a
  // value is refused further down.
  const std::vector<Accepted> cases = {
      {{"abat"}, [](Args& a) { a.symbol = "abat"; }},
      {{"ABAT", "--host", "127.0.0.2", "--port", "4002", "--client-id=-5", "--ibkr-rows", "0",
        "--depth", "3", "--luld-ws-url", "wss://h/l", "--luld-enabled", "--chart", "--remote",
        "wss://h/r", "--api-key", "k1", "--log-level", "debug", "--log-file", "/var/x.log"},
       [](Args& a) {
         // This case changes every field but record, stale_after and large_print, which have a
         // case of their own below.
         a.symbol = "ABAT";
         a.host = "127.0.0.2";
         a.port = 4002;
         a.client_id = -5;
         a.ibkr_rows = 0;
         a.depth = 3;
         a.luld_ws_url = "wss://h/l";
         a.luld_enabled = true;
         a.chart = true;
         a.remote = "wss://h/r";
         a.api_key = "k1";
         a.log_level = "debug";
         a.log_file = "/var/x.log";
       }},
      // Options may come before the symbol, and take "=value" as well.
      {{"--depth=20", "--remote=ws://127.0.0.1:1/x", "msft"},
       [](Args& a) {
         a.depth = 20;
         a.remote = "ws://127.0.0.1:1/x";
         // The symbol keeps its lower case: the parser stores it as typed.
         a.symbol = "msft";
       }},
      {{"--port", "0"}, [](Args& a) { a.port = 0; }},
      {{"--record", "/tmp/s.jsonl", "--stale-after", "0", "--large-print=250"},
       [](Args& a) {
         a.record = "/tmp/s.jsonl";
         // Zero must be stored as given, since the help text defines it as "never" for this
         // option.
         a.stale_after = 0;
         a.large_print = 250;
       }},
      {{"--port", "65535"}, [](Args& a) { a.port = 65535; }},
      {{"--client-id=-5"}, [](Args& a) { a.client_id = -5; }},
      {{"--client-id", "-5"}, [](Args& a) { a.client_id = -5; }},
      {{"--client-id", "-2147483648"}, [](Args& a) { a.client_id = INT32_MIN; }},
      {{"--client-id", "2147483647"}, [](Args& a) { a.client_id = INT32_MAX; }},
      {{"--ibkr-rows=-3"}, [](Args& a) { a.ibkr_rows = -3; }},
      {{"--depth", "0"}, [](Args& a) { a.depth = 0; }},
      {{"--depth", "18446744073709551615"}, [](Args& a) { a.depth = SIZE_MAX; }},
      // Leading zeros are decimal, never octal; a plus sign is allowed.
      {{"--port", "010"}, [](Args& a) { a.port = 10; }},
      {{"--depth", "+7"}, [](Args& a) { a.depth = 7; }},
      {{"--luld-enabled"}, [](Args& a) { a.luld_enabled = true; }},
      {{"--chart", "--chart"}, [](Args& a) { a.chart = true; }},
      {{"--log-level", "verbose"}, [](Args& a) { a.log_level = "verbose"; }},
      // An empty key is still a given key.
      {{"--api-key", ""}, [](Args& a) { a.api_key = ""; }},
      {{"--api-key=k2"}, [](Args& a) { a.api_key = "k2"; }},
      // Nothing after "=" is an empty value, not a request to take the next argument.
      {{"--remote=", "abat"},
       [](Args& a) {
         a.remote = "";
         a.symbol = "abat";
       }},
      // A value glued with "=" may look like an option; after "--" everything is positional.
      {{"--log-file=--chart"}, [](Args& a) { a.log_file = "--chart"; }},
      {{"--", "--chart=1"}, [](Args& a) { a.symbol = "--chart=1"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParseResult r = parse(c.args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Each case starts from a fresh copy, so changes do not carry over from one to the next.
    Args expected = default_args();
    c.expect(expected);
    EXPECT_EQ(r.args(), expected);
  }
}

// The kind is checked apart from the wording, so a message that names the right option under the
// wrong kind still fails.
struct Rejected {
  std::vector<std::string> args;
  ParseErrorKind kind;
  std::string names;  // what the message must point at
};

TEST(ConfigParse, RejectedCommandLines) {
  using K = ParseErrorKind;
  // Many numbers lie one step past an accepted edge: 65536, 2147483648 and 18446744073709551616.
  // An unsigned option refuses any minus sign, even in "-0". A following option or "--" is not
  // swallowed as a value, so "--depth --chart" is a missing value, whereas "--depth -1" is an
  // invalid one. An empty value after "=" does not fall back to the next argument either.
  const std::vector<Rejected> cases = {
      {{"--port", "70000"}, K::invalid_value, "--port"},
      {{"--port", "65536"}, K::invalid_value, "--port"},
      {{"--port", "-1"}, K::invalid_value, "--port"},
      {{"--depth", "-1"}, K::invalid_value, "--depth"},
      {{"--depth=-0"}, K::invalid_value, "--depth"},
      {{"--depth", "18446744073709551616"}, K::invalid_value, "--depth"},
      {{"--depth", "99999999999999999999999"}, K::invalid_value, "--depth"},
      {{"--depth", "1.5"}, K::invalid_value, "--depth"},
      {{"--depth", "1e3"}, K::invalid_value, "--depth"},
      {{"--depth", "0x10"}, K::invalid_value, "--depth"},
      {{"--depth", " 5"}, K::invalid_value, "--depth"},
      {{"--depth", "5 "}, K::invalid_value, "--depth"},
      {{"--depth", ""}, K::invalid_value, "--depth"},
      {{"--depth="}, K::invalid_value, "--depth"},
      {{"--depth=", "5"}, K::invalid_value, "--depth"},
      {{"--depth", "abc"}, K::invalid_value, "--depth"},
      {{"--depth", "+-5"}, K::invalid_value, "--depth"},
      {{"--client-id", "2147483648"}, K::invalid_value, "--client-id"},
      {{"--client-id", "-2147483649"}, K::invalid_value, "--client-id"},
      {{"--ibkr-rows", "ten"}, K::invalid_value, "--ibkr-rows"},
      {{"--stale-after", "-1"}, K::invalid_value, "--stale-after"},
      {{"--large-print", "1.5"}, K::invalid_value, "--large-print"},
      {{"--record"}, K::missing_value, "--record"},
      // A valid symbol does not survive a bad value elsewhere.
      {{"ABAT", "--depth", "x"}, K::invalid_value, "--depth"},
      {{"--depth"}, K::missing_value, "--depth"},
      {{"--host"}, K::missing_value, "--host"},
      {{"--depth", "--chart"}, K::missing_value, "--depth"},
      {{"--remote", "--luld-enabled"}, K::missing_value, "--remote"},
      {{"--api-key", "--"}, K::missing_value, "--api-key"},
      {{"--luld-enabled=true"}, K::flag_with_value, "--luld-enabled"},
      {{"--luld-enabled=false"}, K::flag_with_value, "--luld-enabled"},
      {{"--chart=1"}, K::flag_with_value, "--chart"},
      {{"--chart=abc"}, K::flag_with_value, "--chart"},
      {{"--version"}, K::unknown_argument, "--version"},
      {{"-V"}, K::unknown_argument, "-V"},
      {{"--bogus"}, K::unknown_argument, "--bogus"},
      {{"--HOST", "x"}, K::unknown_argument, "--HOST"},
      {{"AAPL", "MSFT"}, K::unknown_argument, "MSFT"},
      {{"--port", "1", "--port", "2"}, K::repeated_option, "--port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParseResult r = parse(c.args);
    // Stops this test before error() is read from a result that has none.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    const std::string& m = r.error().message;
    // The message must name the culprit, then the usage and the hint at --help have to be in the
    // same text, so a caller can print it as it stands.
    EXPECT_NE(m.find(c.names), std::string::npos) << m;
    EXPECT_NE(m.find(kUsage), std::string::npos) << m;
    EXPECT_NE(m.find("Run with --help"), std::string::npos) << m;
  }
}

TEST(ConfigParse, NeverPrints) {
  // Capturing has to begin before the first call, and reading the captured text ends it. Help, a
  // bad value and an unknown option are three different ways out of the parser, and each must
  // return its text rather than write it.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parse({"--help"});
  parse({"--depth", "x"});
  parse({"--version"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConfigHelp, HelpRequestCarriesTheHelpText) {
  // Help wins although a symbol precedes it and an unknown option follows.
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    const ParseResult r = parse({"ABAT", flag, "--bogus"});
    ASSERT_FALSE(r.ok());
    // A request for help also makes ok() false, so a caller has to look at the kind before
    // treating the result as a mistake.
    EXPECT_EQ(r.error().kind, ParseErrorKind::help_requested);
    EXPECT_EQ(r.error().message, help_text("orvalis-gui"));
  }
}

TEST(ConfigHelp, ListsEveryEntryInDeclaredOrder) {
  const std::string help = help_text("orvalis-gui");
  EXPECT_NE(help.find("Level II market depth viewer"), std::string::npos) << help;
  EXPECT_NE(help.find(kUsage), std::string::npos) << help;

  // Name with value name and default as the left column shows them, then the help text.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"SYMBOL", "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted"},
      {"--host HOST=127.0.0.1", "IBKR host"},
      {"--port PORT=30401", "IBKR port"},
      {"--client-id CLIENT_ID=1100", "IBKR client ID"},
      {"--ibkr-rows IBKR_ROWS=10", "Number of depth rows to request from IBKR"},
      {"--depth DEPTH=15", "Initial display depth (runtime-adjustable with +/- keys)"},
      {"--luld-ws-url LULD_WS_URL=ws://127.0.0.1:30083/api/ws/luld",
       "Quillmere API LULD WebSocket URL (ws://host:port/api/ws/luld)"},
      {"--luld-enabled ", "Enable LULD price band display on startup"},
      {"--chart ", "Enable price chart on startup"},
      {"--remote REMOTE=ws://127.0.0.1:30083/api/ws/l2", "Remote WebSocket URL for L2 relay"},
      {"--api-key API_KEY ",
       "API key for quillmere-api WebSocket endpoints (LULD and remote L2) Can also embed in the "
       "URL as ?api_key=<key>"},
      {"--log-level LOG_LEVEL=info", "Log level (trace, debug, info, warn, error)"},
      {"--log-file LOG_FILE=/tmp/orvalis-tui.log", "Log file path"},
      {"--record FILE ", "Record everything the relay sends, while connected, to FILE"},
      {"--stale-after SECONDS=5", "Warn when the relay has sent nothing for SECONDS (0 = never)"},
      {"--large-print SIZE=10000", "Highlight tape prints of at least SIZE shares (0 = never)"},
  };
  // Each search starts where the previous help text was found, so an entry out of order is not
  // found and fails.
  std::size_t previous = 0;
  for (const auto& [left, text] : entries) {
    SCOPED_TRACE(left);
    // Entries sit two spaces in. Those written with a trailing space, such as "--chart ", also
    // prove that no "=default" follows the name.
    const std::size_t at = help.find("  " + left, previous);
    ASSERT_NE(at, std::string::npos) << help;
    // Searching from the entry's own position avoids matching the same words earlier in the text.
    const std::size_t text_at = help.find(text, at);
    ASSERT_NE(text_at, std::string::npos) << help;
    // The help text belongs to this entry: no other entry starts in between.
    EXPECT_EQ(help.substr(at + 2, text_at - at - 2).find("\n  -"), std::string::npos) << help;
    previous = text_at;
  }

  // No version option, no short option other than -h, no default for a flag.
  EXPECT_EQ(help.find("version"), std::string::npos) << help;
  EXPECT_EQ(help.find("--luld-enabled="), std::string::npos) << help;
  EXPECT_EQ(help.find("--chart="), std::string::npos) << help;
  // Counting guards the loop itself: if no line matched, its checks would not run and would pass
  // unnoticed.
  std::size_t short_options = 0;
  for (std::size_t at = help.find("\n  -"); at != std::string::npos;
       at = help.find("\n  -", at + 1)) {
    // The match begins at the line break, with two spaces after it, so the first dash is at + 3. A
    // second dash there means a long option, which is skipped.
    if (help.compare(at + 3, 2, "--") != 0) {
      ++short_options;
      // Ten characters cover "-h,--help " with its final space, so a longer name beginning the
      // same way would not match.
      EXPECT_EQ(help.compare(at + 3, 10, "-h,--help "), 0) << help.substr(at, 40);
    }
  }
  EXPECT_EQ(short_options, 1u);
}

TEST(ConfigHelp, UsageShowsTheExecutableFileName) {
  // A path that ends in a slash has no file name, so it falls back to the same fixed name as an
  // empty or null one.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/usr/local/bin/orvalis-gui", "orvalis-gui"},
      {"./build/orvalis-gui", "orvalis-gui"},
      {"orvalis-gui", "orvalis-gui"},
      {"/opt/dir/", "orvalis"},
      {"", "orvalis"},
      {nullptr, "orvalis"},
  };
  for (const auto& [argv0, name] : cases) {
    SCOPED_TRACE(argv0 ? argv0 : "(null)");
    EXPECT_EQ(executable_name(argv0), name);
  }

  // A name unlike the one used elsewhere shows that the usage line is built from argv[0] and is
  // not a constant.
  const char* argv[] = {"/somewhere/else/viewer", "--bogus"};
  const ParseResult r = parse_args(2, argv);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("Usage: viewer [OPTIONS] [SYMBOL]"), std::string::npos)
      << r.error().message;
}

}  // namespace
