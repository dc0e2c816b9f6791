// The page and the host agree on the events: the page listens to every event the host can
// send, and to no name the host never sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "events.hpp"

namespace {

const std::filesystem::path kSource = ORVALIS_SOURCE_DIR;

std::set<std::string> host_event_names() {
  std::set<std::string> names;
  std::apply([&](auto... payload) { (names.insert(std::string(decltype(payload)::kName)), ...); },
             orvalis_gui::HostEvents{});
  return names;
}

// Every name the page's scripts pass to listen(...).
std::set<std::string> page_listened_names() {
  static const std::regex kListen(R"(\blisten\(\s*['"]([^'"]+)['"])");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "gui" / "page")) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    for (std::sregex_iterator m(script.begin(), script.end(), kListen), end; m != end; ++m) names.insert((*m)[1]);
  }
  return names;
}

// Events the host sends before the page's part of them has landed: the tape's filter and
// venue panel. Each counts as soon as a script listens to it; drop it from here then.
const std::set<std::string> kPageToCome = {"tape-filter", "venue-share"};

TEST(EventContract, ThePageListensToExactlyTheEventsTheHostSends) {
  auto host = host_event_names();
  EXPECT_EQ(host.size(), std::tuple_size_v<orvalis_gui::HostEvents>) << "two events share a name";
  const auto page = page_listened_names();
  for (const auto& name : kPageToCome) {
    EXPECT_TRUE(host.contains(name)) << name << " is no event of the host";
    if (!page.contains(name)) host.erase(name);
  }
  EXPECT_EQ(page, host);
}

}  // namespace
