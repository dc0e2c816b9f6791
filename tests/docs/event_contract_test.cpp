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

#include "contract/events.hpp"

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

TEST(EventContract, ThePageListensToExactlyTheEventsTheHostSends) {
  auto host = host_event_names();
  EXPECT_EQ(host.size(), std::tuple_size_v<orvalis_gui::HostEvents>) << "two events share a name";
  EXPECT_EQ(page_listened_names(), host);
}

}  // namespace
