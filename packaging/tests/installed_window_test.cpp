// The installed package as a desktop starts it from its menu: the Exec line of the desktop
// entry unpacked from the .deb (field codes removed, the program found in the unpacked
// root rather than on PATH) runs under Xvfb and opens the window with the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "window_harness.hpp"
#include "x11_windows.hpp"

namespace {

using orvalis::testing::InvokeResult;
using orvalis::testing::WindowHarness;
using orvalis::testing::WindowHarnessOptions;
using namespace std::chrono_literals;

const std::filesystem::path kRoot = ORVALIS_PACKAGE_ROOT;

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> keys;
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_entry && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The Exec value as a launcher runs it with nothing to open: split into arguments (double
// quotes group, a backslash inside them escapes the next character), "%%" made "%", and
// every other field code (%f %F %u %U %i %c %k) dropped with the argument it stands in.
std::vector<std::string> exec_arguments(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, have_argument = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      current += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      have_argument = true;
    } else if (c == ' ' && !quoted) {
      if (have_argument) args.push_back(current);
      current.clear();
      have_argument = false;
    } else {
      current += c;
      have_argument = true;
    }
  }
  if (have_argument) args.push_back(current);

  std::vector<std::string> launched;
  for (const auto& arg : args) {
    if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') continue;
    std::string text;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      text += arg[i];
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    launched.push_back(text);
  }
  return launched;
}

TEST(InstalledPackage, MenuEntryOpensTheWindow) {
  const auto entry = desktop_entry(kRoot / "usr/share/applications" / (std::string(ORVALIS_APP_ID) + ".desktop"));
  ASSERT_TRUE(entry.count("Exec")) << "the desktop entry has no Exec line";
  std::vector<std::string> args = exec_arguments(entry.at("Exec"));
  ASSERT_FALSE(args.empty()) << entry.at("Exec");
  // A launcher finds the program on PATH, which for the installed package is /usr/bin.
  const std::filesystem::path program = args.front().find('/') == std::string::npos
                                            ? kRoot / "usr/bin" / args.front()
                                            : kRoot / std::filesystem::path(args.front()).relative_path();
  ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not an executable in the package";
  args.erase(args.begin());

  const auto home = std::filesystem::temp_directory_path() / ("orvalis-installed-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  {
    WindowHarnessOptions options;
    options.name = "installed-package-window";
    options.binary = program.string();
    options.args = args;
    options.home = home;
    WindowHarness window(std::move(options));
    ASSERT_TRUE(window.wait_until("document.readyState === 'complete' && !!window.__ORVALIS__"
                                  " && !!document.getElementById('symbol-input')",
                                  60s))
        << window.log();
    EXPECT_EQ(window.title(), "qmL2");
    const InvokeResult state = window.invoke("get_state");
    ASSERT_TRUE(state.ok) << state.value;
    EXPECT_EQ(state.value.at("connected"), boost::json::value(false));

    // The desktop ties the window to the menu entry (and its icon) by its class.
    std::optional<orvalis::testing::X11Window> native;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!native && std::chrono::steady_clock::now() < until) {
      for (auto& candidate : orvalis::testing::x11_top_level_windows(window.display())) {
        if (candidate.width > 100 && !candidate.icon_sizes.empty()) native = candidate;
      }
      if (!native) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(native) << "no application window on " << window.display();
    EXPECT_EQ(native->res_name, entry.at("StartupWMClass"));
    window.screenshot("installed-package-window");
    // For a person to look at: the settings dialog with the eye of the key toggle, drawn by
    // the font the package depends on.
    window.click(window.find_element("#settings-btn"));
    EXPECT_TRUE(window.wait_until("!document.getElementById('settings-overlay').classList.contains('hidden')"));
    window.screenshot("installed-package-settings");
  }
  std::filesystem::remove_all(home);
}

}  // namespace
