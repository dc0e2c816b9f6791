// Takes the pictures of the user guide from the real program: the simulated relay with a
// fixed seed, the viewer in a window under Xvfb, and PNGs read from the X server.
//
//   orvalis-screenshots OUTPUT_FOLDER
//
// Writes window.png (the whole window with a live ladder, tape and LULD band), settings.png
// (the connection settings dialog), luld-band.png (the top of book with the band) and
// chart.png (the window with the price chart after a minute of market).
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "page_session.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"
#include "x11_windows.hpp"

namespace {

using namespace orvalis::testing;
using namespace std::chrono_literals;

// Resolves once the page has painted twice since the call: whatever the page changed
// before it is on the screen.
void wait_for_paint(WindowHarness& window) {
  window.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(null), 50)));
  )js");
}

// The area of the elements with these ids, in window pixels, from the top of the first to
// the bottom of the last, across the whole width of the first.
CaptureArea area_of(WindowHarness& window, const std::string& first, const std::string& last) {
  const auto box = window.execute(R"js(
    const a = document.getElementById(arguments[0]).getBoundingClientRect();
    const b = document.getElementById(arguments[1]).getBoundingClientRect();
    return [Math.floor(a.left), Math.floor(a.top), Math.ceil(a.width), Math.ceil(b.bottom - a.top)];
  )js", boost::json::array{first, last}).as_array();
  return CaptureArea{static_cast<int>(box[0].to_number<double>()), static_cast<int>(box[1].to_number<double>()),
                     static_cast<int>(box[2].to_number<double>()), static_cast<int>(box[3].to_number<double>())};
}

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("timed out waiting for " + what);
}

// The simulated relay's market with a fixed seed, and the viewer on it with the LULD band
// and `extra` options, in a settings home of its own.
struct Scene {
  explicit Scene(const std::string& name, std::vector<std::string> extra)
      : home(page::fresh_temp_dir("orvalis-screenshots")),
        sim({"--seed", "7", "--rate", "40", "--luld-interval-ms", "500"}),
        window(options(name, std::move(extra))) {
    require(window.wait_until(page::kPageReady, 60s), "the page");
    require(window.wait_until("document.getElementById('luld-bar').style.display === 'flex'", 60s),
            "the LULD band");
  }
  ~Scene() { std::filesystem::remove_all(home); }

  WindowHarnessOptions options(const std::string& name, std::vector<std::string> extra) {
    WindowHarnessOptions o;
    o.name = name;
    o.binary = ORVALIS_GUI_PATH;
    o.home = home;
    o.args = {"ABAT", "--remote", page::l2_url(sim), "--luld-ws-url", page::luld_url(sim), "--luld-enabled"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    return o;
  }

  std::filesystem::path home;
  RelaySimProcess sim;
  WindowHarness window;
};

void take(const std::filesystem::path& out) {
  Scene scene("screenshots", {});
  WindowHarness& window = scene.window;
  require(window.wait_until("document.querySelectorAll('#book-body tr').length >= 20", 60s), "a full ladder");
  require(window.wait_until("document.querySelectorAll('#tas-body tr').length >= 12", 60s), "a moving tape");
  // A moment of market so that the statistics have their windows filled.
  std::this_thread::sleep_for(3s);

  wait_for_paint(window);
  x11_capture_png(window.display(), out / "window.png");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "luld-band.png", area_of(window, "tob-area", "luld-bar"));

  window.execute("document.getElementById('settings-btn').click(); return null;");
  require(window.wait_until("!document.getElementById('settings-overlay').classList.contains('hidden')"),
          "the settings dialog");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "settings.png");
}

void take_chart(const std::filesystem::path& out) {
  Scene scene("screenshots-chart", {"--chart"});
  WindowHarness& window = scene.window;
  require(window.wait_until("!document.getElementById('chart-panel').hidden", 60s), "the chart");
  // A minute of market: the chart shows the last five, so its right part fills.
  std::this_thread::sleep_for(60s);
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "chart.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    take(out);
    take_chart(out);
    std::printf("screenshots written to %s\n", out.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screenshots failed: %s\n", e.what());
    return 1;
  }
}
