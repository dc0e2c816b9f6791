// The stale-data warning in the real program window: once the relay has been silent for
// --stale-after seconds the status lamp turns amber and the status text counts the whole
// seconds of silence; the next frame puts both back.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "relay_sim_process.hpp"

namespace {

using orvalis::testing::RelaySimProcess;
namespace page = orvalis::testing::page;
namespace json = boost::json;
using namespace std::chrono_literals;

class PageFeedHealth : public page::PageWindowTest {
 protected:
  PageFeedHealth() : PageWindowTest("page-feed-health") {}

  std::string status_is(const std::string& lamp, const std::string& text) {
    return "document.getElementById('status-dot').className === '" + lamp +
           "' && document.getElementById('status-text').textContent === '" + text + "'";
  }
};

TEST_F(PageFeedHealth, SilenceTurnsTheLampAmberCountsTheSecondsAndTheNextFrameEndsIt) {
  const auto market = page::write_script(
      scripts_, "market.jsonl",
      {R"({"send":{"type":"depth","position":0,"operation":0,"side":"bid","price":4.25,"size":500}})",
       R"({"delay_ms":4600,"send":{"type":"trade","time":"09:30:04.600","price":4.26,"size":300}})",
       R"({"hold":true})"});
  RelaySimProcess sim({"--quiet", "--script", market.string()});
  auto& window = open({"--remote", page::l2_url(sim), "--stale-after", "2"});
  // Connected from the ready page, so that it sees the whole silence as it happens.
  ASSERT_TRUE(window.invoke("connect", json::object{{"symbol", "ABAT"}, {"depth", 10}}).ok);
  ASSERT_TRUE(window.wait_until(status_is("connected", "ABAT"), 30s));

  ASSERT_TRUE(window.wait_until(status_is("connected stale", "ABAT \u00b7 no data 2s"), 30s))
      << page::text_of(window, "status-text");
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('status-dot')).backgroundColor;"),
            json::value("rgb(232, 163, 23)"));  // amber
  window.screenshot("page-feed-health-stale");
  ASSERT_TRUE(window.wait_until(status_is("connected stale", "ABAT \u00b7 no data 3s"), 30s))
      << page::text_of(window, "status-text");

  // The trade ends the silence.
  ASSERT_TRUE(window.wait_until(status_is("connected", "ABAT"), 30s)) << page::text_of(window, "status-text");
  EXPECT_TRUE(window.wait_until("document.querySelectorAll('#tas-body tr').length === 1", 30s));
  EXPECT_EQ(window.execute("return getComputedStyle(document.getElementById('status-dot')).backgroundColor;"),
            json::value("rgb(0, 200, 80)"));
}

}  // namespace
