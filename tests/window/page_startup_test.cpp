// Started with a symbol on the command line, the program connects while its page is still
// loading. What the relay sends at once, before the page's controller listens, must still
// reach the page: the first trade on the tape, and the LULD feed's "connected" report that
// turns its lamp green.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

class PageStartup : public page::PageWindowTest {
 protected:
  PageStartup() : PageWindowTest("page-startup") {}
};

TEST_F(PageStartup, EventsSentWhileThePageLoadsReachIt) {
  const auto market = page::write_script(
      scripts_, "market.jsonl",
      {R"({"send":{"type":"trade","time":"09:30:00.001","price":10.5,"size":100,"exchange":"NSDQ"}})",
       R"({"hold":true})"});
  const auto luld = page::write_script(
      scripts_, "luld.jsonl",
      {R"({"send":{"type":"Luld","data":{"symbol":"ABAT","limit_up":11.55,"limit_down":9.45,"indicator":"A"}}})",
       R"({"hold":true})"});
  RelaySimProcess sim({"--quiet", "--script", market.string(), "--luld-script", luld.string()});

  auto& window = open({"ABAT", "--luld-enabled", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim)});
  ASSERT_TRUE(sim.wait_for_line("subscribed l2 ABAT", 30s)) << sim.output();
  ASSERT_TRUE(sim.wait_for_line("subscribed luld ABAT", 30s)) << sim.output();

  constexpr const char* kSeen = R"js(
    return {
      tape: Array.from(document.querySelectorAll('#tas-body tr')).map((r) => Array.from(r.cells).map((c) => c.textContent)),
      lamp: document.getElementById('luld-dot').className,
      band: [document.getElementById('luld-up').textContent, document.getElementById('luld-down').textContent],
      bar: document.getElementById('luld-bar').style.display,
      status: [document.getElementById('status-dot').className, document.getElementById('status-text').textContent],
    };)js";
  const json::value expected = json::parse(R"({
      "tape": [["09:30:00.001", "10.50", "100", "NSDQ"]],
      "lamp": "luld-dot connected",
      "band": ["11.55", "9.45"],
      "bar": "flex",
      "status": ["connected", "ABAT"]})");
  // The events come in one delivery once the page listens; then nothing more is sent.
  window.wait_until("document.querySelectorAll('#tas-body tr').length > 0"
                    " && document.getElementById('luld-dot').className === 'luld-dot connected'",
                    30s);
  EXPECT_EQ(window.execute(kSeen), expected);
}

}  // namespace
