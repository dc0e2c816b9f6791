// Start-up without a window: the log line layout and colours, the command line with its
// silent fallback, and the merge of options and saved settings.
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <regex>

#include "host_test_support.hpp"
#include "log_capture.hpp"
#include "program/startup.hpp"
#include "sessions/workspace.hpp"

namespace orvalis_gui {
namespace {

// These tests take start-up apart into steps that need no window: the console log sink, the
// command line, the merge with saved settings and the state a session begins with. Options pass
// through read_startup_options into Args, then through make_startup_values, where saved settings
// are laid over them, and initial_values turns the result into a session's state. The saved
// settings are passed in directly, so no settings file is read here. Parsing gives either Args or
// a help request, and an invalid command line still gives usable Args.
std::variant<orvalis::config::Args, HelpRequest> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvalis-gui");
  return read_startup_options(static_cast<int>(args.size()), args.data());
}

std::string logged_line(bool colour, spdlog::level::level_enum level, const std::string& target) {
  std::FILE* out = std::tmpfile();
  {
    // The logger lives in an inner block, so it is gone before the file is read back and closed.
    // Only the sink's stream, owned by this function, remains.
    spdlog::logger logger(target, make_console_sink(out, colour));
    logger.log(level, "Starting {} ({})", "Orvalis GUI", "x");
    logger.flush();
  }
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(out);
  std::string text;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  return text;
}

TEST(Logging, LineCarriesTimestampLevelTargetAndMessage) {
  // The pattern must match the whole output, newline included. Levels are padded on the left to
  // five characters, which gives two spaces before INFO and WARN but one before ERROR.
  EXPECT_TRUE(std::regex_match(logged_line(false, spdlog::level::info, "orvalis_gui"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvalis_gui: Starting Orvalis GUI \(x\)\n)")));
  EXPECT_TRUE(std::regex_match(logged_line(false, spdlog::level::warn, "orvalis::ws_client"),
                               std::regex(R"(\S+  WARN orvalis::ws_client: .*\n)")));
  EXPECT_TRUE(std::regex_match(logged_line(false, spdlog::level::err, "orvalis_gui"), std::regex(R"(\S+ ERROR orvalis_gui: .*\n)")));
}

TEST(Logging, ColoursUnlessNoColorIsSetAndNotEmpty) {
  EXPECT_TRUE(colour_wanted(nullptr));
  EXPECT_TRUE(colour_wanted(""));
  EXPECT_FALSE(colour_wanted("1"));
  // The value is not interpreted: 0 turns colours off just as 1 does, and only an unset or empty
  // variable leaves them on.
  EXPECT_FALSE(colour_wanted("0"));
  EXPECT_NE(logged_line(true, spdlog::level::info, "orvalis_gui").find("\x1b["), std::string::npos);
  EXPECT_EQ(logged_line(false, spdlog::level::info, "orvalis_gui").find('\x1b'), std::string::npos);
}

TEST(StartupOptions, HelpIsARequestAndEveryOtherErrorFallsBackToAllDefaults) {
  const auto defaults = orvalis::config::default_args();
  for (auto flag : {"--help", "-h"}) {
    // Help is asked for after a symbol, which shows that it is honoured wherever it stands and the
    // symbol is dropped.
    auto parsed = parse({"abat", flag});
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(parsed)) << flag;
    EXPECT_NE(std::get<HelpRequest>(parsed).text.find("--remote"), std::string::npos);
  }
  const std::vector<std::vector<const char*>> bad = {
      {"--version"},
      {"abat", "--depth", "x"},
      {"abat", "--depth", "-1"},
      {"abat", "msft"},
      {"--remote"},
      {"--luld-enabled=true", "abat"},
      {"--no-such-option", "abat"},
  };
  // The fallback is all or nothing: a valid symbol before a bad depth is lost too, and the result
  // equals the plain defaults.
  for (const auto& args : bad) {
    auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<orvalis::config::Args>(parsed)) << args[0];
    EXPECT_EQ(std::get<orvalis::config::Args>(parsed), defaults) << args[0];
  }

  auto good = parse({" abat ", "--depth", "3", "--ibkr-rows", "7", "--luld-enabled", "--api-key", "k"});
  ASSERT_TRUE(std::holds_alternative<orvalis::config::Args>(good));
  const auto& args = std::get<orvalis::config::Args>(good);
  // The blanks survive parsing, and so they must not be taken for a clean symbol further on.
  EXPECT_EQ(args.symbol, " abat ");
  EXPECT_EQ(args.depth, 3u);
}

TEST(StartupValues, OptionsAndSavedSettingsMerge) {
  orvalis::config::Args args = orvalis::config::default_args();
  args.symbol = "abat";
  args.depth = 3;
  args.ibkr_rows = 7;
  args.luld_enabled = true;
  args.remote = "ws://opt/l2";
  args.api_key = "optkey";
  args.luld_ws_url = "ws://opt/luld";

  // One case of each kind: a saved remote replaces the option, an absent key leaves optkey in
  // place, and an empty URL still replaces the one given as an option.
  auto values = make_startup_values(args, SavedSettings{"ws://saved/l2", std::nullopt, ""});
  EXPECT_EQ(values.settings, (AppSettings{"ws://saved/l2", "optkey", ""}));
  EXPECT_EQ(values.symbol, "abat");  // normalised only when connecting
  EXPECT_EQ(values.depth, 3u);       // no lower limit at start-up
  EXPECT_EQ(values.ibkr_rows, 7);
  EXPECT_TRUE(values.luld_enabled);

  EXPECT_EQ(make_startup_values(args, SavedSettings{{}, "", {}}).settings.api_key, "");
}

// The file's relay wins over --remote: one INFO line says which settings won, never a value.
TEST(StartupValues, OneInfoLineNamesTheSavedSettingsThatWinOverTheOptions) {
  orvalis::testing::LogCapture log;
  // HOME only decides which path the log line names. Nothing has to exist there.
  orvalis::testing::ScopedEnv home("HOME", "/home/ann");
  orvalis::config::Args args = orvalis::config::default_args();
  args.remote = "ws://opt/l2";
  args.api_key = "optkey";
  struct Case {
    SavedSettings saved;
    std::string line;  // empty: none
  };
  const std::string file = "/home/ann/.config/quillmere/orvalis-gui.json";
  const std::vector<Case> cases = {
      {SavedSettings{"ws://saved/l2", "s3cr3t", "ws://saved/luld"},
       "Using \"remote\", \"api_key\", \"luld_ws_url\" from the settings file " + file +
           " in place of --remote, --api-key, --luld-ws-url"},
      {SavedSettings{{}, "s3cr3t", {}}, "Using \"api_key\" from the settings file " + file + " in place of --api-key"},
      {SavedSettings{"ws://opt/l2", "optkey", std::nullopt}, ""},  // the same values: nothing overridden
      {SavedSettings{}, ""},
  };
  for (const auto& c : cases) {
    // The capture collects lines across all cases, so each case is judged by how many lines it
    // adds.
    const auto before = log.lines().size();
    (void)make_startup_values(args, c.saved);
    const auto lines = log.lines();
    // Stops the test on a wrong count, because the checks below read the last line and need it to
    // be this case's own.
    ASSERT_EQ(lines.size() - before, c.line.empty() ? 0u : 1u) << log.dump();
    if (c.line.empty()) continue;
    EXPECT_EQ(lines.back().level, spdlog::level::info);
    EXPECT_EQ(lines.back().text, c.line);
  }
  // Goes over the lines of all cases once more, so the saved key may not show up in any of them.
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
}

TEST(StartupValues, StateStartsFromThem) {
  StartupValues values;
  values.depth = 3;
  values.ibkr_rows = 7;
  values.luld_enabled = true;
  values.settings = AppSettings{"r", "k", "l"};
  const SessionValues v = initial_values(values);
  EXPECT_EQ(v.depth, 3u);
  EXPECT_EQ(v.ibkr_rows, 7);
  EXPECT_TRUE(v.luld_enabled);
  // The settings are held by the Workspace, unlike the depth and rows above, which are part of a
  // session's own values.
  EXPECT_EQ(Workspace(values).settings(), values.settings);
  EXPECT_EQ(v.symbol, std::nullopt);
  EXPECT_FALSE(v.connected);
  EXPECT_TRUE(v.stats_visible);
  EXPECT_FALSE(v.always_on_top);
}

TEST(StartupLine, NamesTheShell) { EXPECT_EQ(starting_line("WebKitGTK 2.40.1"), "Starting Orvalis GUI (WebKitGTK 2.40.1)"); }

}  // namespace
}  // namespace orvalis_gui
