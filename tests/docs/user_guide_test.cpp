// The documents stay true to the program: the user guide lists every option the program's help
// lists and every key the page handles, its options block is the help text itself, and every
// picture the README and the guide show exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program/command_line.hpp"

namespace {

const std::filesystem::path kSource = ORVALIS_SOURCE_DIR;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string guide() { return read_text(kSource / "docs" / "USER_GUIDE.md"); }

// The text between a line starting with `begin` and the next line starting with `end`.
std::string between(const std::string& text, const std::string& begin, const std::string& end) {
  const auto from = text.find(begin);
  if (from == std::string::npos) throw std::runtime_error("no " + begin);
  const auto body = text.find('\n', from) + 1;
  const auto to = text.find(end, body);
  if (to == std::string::npos) throw std::runtime_error("no " + end);
  return text.substr(body, to - body);
}

std::string without(std::string text, const std::string& part) {
  const auto at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// What `orvalis-gui --help` prints.
std::string printed_help() {
  std::string help = orvalis::config::help_text("orvalis-gui");
  if (help.empty() || help.back() != '\n') help += '\n';
  return help;
}

TEST(UserGuide, OptionsBlockIsTheHelpText) {
  const std::string block = between(guide(), "<!-- options:begin", "<!-- options:end");
  EXPECT_EQ(block, "```text\n" + printed_help() + "```\n")
      << "run scripts/update-user-guide.sh after changing an option";
}

TEST(UserGuide, DescribesEveryOptionOutsideTheGeneratedBlock) {
  const std::string text = guide();
  const std::string prose = without(text, between(text, "<!-- options:begin", "<!-- options:end"));
  const std::string help = printed_help();
  const std::regex option(R"((^|[\s,])(--[a-z][a-z-]*))");
  std::set<std::string> options;
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) options.insert((*it)[2]);
  ASSERT_GT(options.size(), 10u) << help;
  for (const auto& name : options) EXPECT_NE(prose.find("`" + name), std::string::npos) << name;
}

// Every key the page's scripts compare `event.key` with, as "Ctrl+<key>" when the same
// condition asks for the Control key.
std::set<std::string> page_shortcuts() {
  std::set<std::string> keys;
  const std::regex condition(R"(((event|e)\.ctrlKey\s*&&\s*)?(event|e)\.key\s*===\s*'([^']+)')");
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "gui" / "page")) {
    if (entry.path().extension() != ".js") continue;
    const std::string script = read_text(entry.path());
    for (std::sregex_iterator it(script.begin(), script.end(), condition), end; it != end; ++it) {
      keys.insert(((*it)[1].matched ? "Ctrl+" : "") + (*it)[4].str());
    }
  }
  return keys;
}

TEST(UserGuide, ListsEveryShortcutThePageHandles) {
  const std::string table = lowered(between(guide(), "## Keyboard shortcuts", "\n## "));
  const auto keys = page_shortcuts();
  ASSERT_GE(keys.size(), 6u);
  for (const auto& key : keys) EXPECT_NE(table.find("`" + lowered(key) + "`"), std::string::npos) << key;
}

TEST(UserGuide, EveryPictureShownExists) {
  for (const auto* document : {"README.md", "docs/USER_GUIDE.md"}) {
    const std::filesystem::path path = kSource / document;
    const std::string text = read_text(path);
    const std::regex image(R"(!\[[^\]]*\]\(([^)\s]+)\))");
    int pictures = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), image), end; it != end; ++it, ++pictures) {
      const std::filesystem::path picture = path.parent_path() / (*it)[1].str();
      EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << document << ": " << picture;
    }
    EXPECT_GT(pictures, 0) << document;
  }
}

}  // namespace
