// Takes the pictures of the user guide from the real program: the simulated relay with a
// fixed seed, the viewer in a window under Xvfb, and PNGs read from the X server.
//
//   orvalis-screenshots OUTPUT_FOLDER [window] [chart] [chart-zoom] [profile] [alerts] [windows] [workspace]
//                       [replay] [reconnecting] [dom] [tape]
//
// Writes window.png (the whole window with a live ladder, tape and LULD band), settings.png
// (the connection settings dialog), luld-band.png (the top of book with the band),
// chart.png (the window with the price chart after a minute of market), chart-zoom.png (the
// chart zoomed in on two minutes and panned back, with its "Live" button), profile.png (the
// window with the volume profile, the delta strip, the Buy, Sell and delta figures and the
// tape coloured by side, after two minutes of market), alerts.png (the
// alerts panel open over the window with the chart, alert prices marked on the ladder and
// the chart, and the banner of an alert that fired), windows.png (two symbols in two windows
// of one viewer), workspace.png (two windows following one symbol in a link group, the
// Layouts menu open), replay.png (a recording of two
// sessions reviewed in the window, playing) and reconnecting.png (the window just after the
// relay went away: the lamp reconnecting, the last book and tape dimmed) and
// price-ladder.png (the window with the price ladder in place of the montage, after half a
// minute of market), tape-filter.png and tape-venues.png (the tape's panel with its filter's
// popup open, then with the filter's line and the venue panel); only the named groups when
// some are named.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <set>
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
// and `extra` options, in a settings home of its own (`home`, or a new one).
struct Scene {
  explicit Scene(const std::string& name, std::vector<std::string> extra, std::filesystem::path home_dir = {})
      : home(home_dir.empty() ? page::fresh_temp_dir("orvalis-screenshots") : std::move(home_dir)),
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

void take_chart_zoom(const std::filesystem::path& out) {
  Scene scene("screenshots-chart-zoom", {"--chart"});
  WindowHarness& window = scene.window;
  require(window.wait_until("!document.getElementById('chart-panel').hidden", 60s), "the chart");
  std::this_thread::sleep_for(150s);
  // Zoomed in on the time around the pointer (the wheel, three notches), then dragged back
  // half a minute: the view holds there and the "Live" button shows.
  window.execute(R"js(
    const canvas = document.getElementById('chart-canvas');
    const box = canvas.getBoundingClientRect();
    for (let i = 0; i < 4; i++) {
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: box.left + box.width / 2,
          clientY: box.top + box.height / 3, bubbles: true, cancelable: true }));
    }
    return true;)js");
  const boost::json::value at = window.execute(R"js(
    const box = document.getElementById('chart-canvas').getBoundingClientRect();
    return [Math.round(box.left + box.width / 3), Math.round(box.top + box.height / 3)];)js");
  const int x = at.as_array().at(0).to_number<int>();
  const int y = at.as_array().at(1).to_number<int>();
  const auto move = [](int to_x, int to_y) {
    return boost::json::object{{"type", "pointerMove"}, {"duration", 100}, {"origin", "viewport"}, {"x", to_x}, {"y", to_y}};
  };
  window.perform_actions(boost::json::array{{{"type", "pointer"},
                                             {"id", "mouse"},
                                             {"parameters", {{"pointerType", "mouse"}}},
                                             {"actions", boost::json::array{move(x, y), {{"type", "pointerDown"}, {"button", 0}},
                                                                             move(x + 60, y), move(x + 120, y),
                                                                             {{"type", "pointerUp"}, {"button", 0}},
                                                                             move(x + 40, y + 20)}}}});
  window.release_actions();
  require(window.wait_until("document.getElementById('chart-panel').dataset.live === 'false'", 30s), "the pan");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "chart-zoom.png");
}

void take_profile(const std::filesystem::path& out) {
  Scene scene("screenshots-profile", {"--chart", "--tape-colors", "side"});
  WindowHarness& window = scene.window;
  require(window.wait_until("!document.getElementById('chart-panel').hidden", 60s), "the chart");
  require(window.wait_until("document.getElementById('stat-trade-delta').textContent !== '--'", 60s),
          "the volume profile");
  // Two minutes of market: the profile has its levels, the delta strip some history, and the
  // heatmap reaches well left of the bars.
  std::this_thread::sleep_for(120s);
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "profile.png");
}

// The alerts of the picture, placed against the market on screen: price alerts on the fifth
// level of each side (marked on the ladder and the chart), one under the market that the
// next print fires, and a repeating large-print alert.
void take_alerts(const std::filesystem::path& out) {
  Scene scene("screenshots-alerts", {"--chart"});
  WindowHarness& window = scene.window;
  require(window.wait_until("document.querySelectorAll('#book-body .bid-price:not(:empty)').length >= 5 && "
                            "document.querySelectorAll('#book-body .ask-price:not(:empty)').length >= 5",
                            60s),
          "five levels a side");
  // Some market on the chart first.
  std::this_thread::sleep_for(20s);
  const auto prices = window.execute(R"js(
    const texts = (side) => Array.from(document.querySelectorAll('#book-body .' + side + '-price'))
        .map((cell) => cell.textContent).filter((text) => text !== '');
    return [Number(texts('bid')[4]), Number(texts('ask')[4]), Number(texts('bid')[0])];
  )js").as_array();
  const auto add = [&](const std::string& kind, double value, bool repeat) {
    const InvokeResult added =
        window.invoke("add_alert", {{"symbol", "ABAT"}, {"kind", kind}, {"value", value}, {"repeat", repeat}});
    require(added.ok, "the alert " + kind);
  };
  add("price_above", prices[1].to_number<double>(), false);
  add("price_below", prices[0].to_number<double>(), false);
  add("price_above", prices[2].to_number<double>() - 0.1, false);
  add("large_print", 5000, true);
  require(window.wait_until("!document.getElementById('alert-banner').hidden", 60s), "an alert that fires");
  require(window.wait_until("document.querySelectorAll('#alerts-list .alert-fired').length >= 1", 30s),
          "the fired alert listed");
  window.execute("document.getElementById('alerts-btn').click(); return null;");
  require(window.wait_until("!document.getElementById('alerts-panel').hidden"), "the alerts panel");
  window.execute("document.activeElement && document.activeElement.blur(); return null;");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "alerts.png");
}

// Two symbols side by side in one viewer: the first window on ABAT and, opened with --open,
// a second on NVDA beside it, both with a live ladder and tape.
void take_windows(const std::filesystem::path& out) {
  Scene scene("screenshots-windows", {"--open", "NVDA"});
  WindowHarness& window = scene.window;
  const auto handles = window.wait_for_windows(2, 60s);
  require(handles.has_value(), "the second window");
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    require(window.wait_until(page::kPageReady, 60s), "a window's page");
    require(window.wait_until("document.querySelectorAll('#tas-body tr').length >= 8 && "
                              "document.querySelectorAll('#book-body .bid-price:not(:empty)').length >= 5",
                              60s),
            "a window's market");
    wait_for_paint(window);
  }
  x11_capture_screen_png(window.display(), out / "windows.png");
}

// Two windows in the blue link group, both following one symbol, and the Layouts menu open
// in the first with two saved layouts.
void take_workspace(const std::filesystem::path& out) {
  Scene scene("screenshots-workspace", {"--open", "NVDA", "--chart"});
  WindowHarness& window = scene.window;
  const auto handles = window.wait_for_windows(2, 60s);
  require(handles.has_value(), "the second window");
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    require(window.wait_until(page::kPageReady, 60s), "a window's page");
    window.invoke("set_link_group", {{"group", "blue"}});
  }
  window.switch_to_window(handles->front());
  window.invoke("connect", {{"symbol", "ABAT"}, {"depth", 15}});
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    require(window.wait_until("document.getElementById('status-text').textContent === 'ABAT' && "
                              "document.querySelectorAll('#tas-body tr').length >= 8 && "
                              "document.querySelectorAll('#book-body .bid-price:not(:empty)').length >= 5",
                              60s),
            "a linked window's market");
  }
  window.switch_to_window(handles->front());
  window.invoke("save_layout", {{"name", "Morning"}});
  window.invoke("save_layout", {{"name", "Small caps"}});
  window.execute("document.getElementById('layouts-btn').click(); return null;");
  require(window.wait_until("document.querySelectorAll('#layouts-menu .layouts-open').length === 2"), "the Layouts menu");
  window.execute("document.activeElement.blur(); return null;");
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    wait_for_paint(window);
  }
  x11_capture_screen_png(window.display(), out / "workspace.png");
}

// Two runs of the viewer recorded into one file (two sessions: a short one, then a minute),
// then the file reviewed in the window with the chart: sought well into the second session
// and playing at four times the recorded pace.
void take_replay(const std::filesystem::path& out) {
  const auto folder = page::fresh_temp_dir("orvalis-screenshots-replay");
  const auto recording = folder / "session.jsonl";
  for (const auto length : {15s, 60s}) {
    Scene scene("screenshots-record", {"--record", recording.string()}, folder / "home");
    require(scene.window.wait_until("document.querySelectorAll('#tas-body tr').length >= 12", 60s), "a moving tape");
    std::this_thread::sleep_for(length);
    const auto pid = scene.window.app_pid();
    scene.window.invoke_without_waiting("close_window");
    require(pid && WindowHarness::wait_for_exit(*pid), "the recording window to close");
  }

  WindowHarnessOptions o;
  o.name = "screenshots-replay";
  o.binary = ORVALIS_GUI_PATH;
  o.home = folder / "home";
  o.args = {"--replay", recording.string(), "--chart"};
  WindowHarness window(o);
  require(window.wait_until(page::kPageReady, 60s), "the page");
  require(window.wait_until("document.querySelectorAll('.replay-mark').length === 2", 60s), "the session marks");
  // Into the second session, where the chart has most of a minute behind it, then playing.
  const auto start = window.execute("return Number(document.querySelectorAll('.replay-mark')[1].dataset.ms);");
  window.invoke("replay_control", {{"action", "seek"}, {"ms", start.to_number<double>() + 45000}});
  window.invoke("replay_control", {{"action", "speed"}, {"speed", 4}});
  window.invoke("replay_control", {{"action", "play"}});
  require(window.wait_until("replayBar.positionNow() >= " + std::to_string(start.to_number<double>() + 52000), 60s),
          "the replay to play on");
  // The pointer off every control, so no tooltip covers the picture.
  window.perform_actions(boost::json::array{{{"type", "pointer"},
                                             {"id", "mouse"},
                                             {"parameters", {{"pointerType", "mouse"}}},
                                             {"actions", boost::json::array{{{"type", "pointerMove"},
                                                                             {"duration", 0},
                                                                             {"origin", "viewport"},
                                                                             {"x", 300},
                                                                             {"y", 300}}}}}});
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "replay.png");
  std::filesystem::remove_all(folder);
}

// The tape's tools over the simulated market: the filter's popup open over a tape that
// shows prints of 200 shares or more (tape-filter.png), then, the popup closed, the filter's
// line and the venue panel under the tape (tape-venues.png); the tape's panel alone.
void take_tape(const std::filesystem::path& out) {
  Scene scene("screenshots-tape", {"--tape-tiers", "300,600", "--large-print", "1000"});
  WindowHarness& window = scene.window;
  require(window.wait_until("document.querySelectorAll('#tas-body tr').length >= 12", 60s), "a moving tape");
  require(window.invoke("set_tape_filter", {{"minSize", 200}, {"exchanges", nullptr}}).ok, "the tape filter");
  window.execute("document.getElementById('tas-venue-btn').click(); return null;");
  require(window.wait_until("document.querySelectorAll('#venue-body tr').length >= 3", 60s), "the venue panel");
  // Some market under the filter, so the tape fills with the prints it shows.
  std::this_thread::sleep_for(20s);
  window.execute("document.getElementById('tas-filter-btn').click(); return null;");
  require(window.wait_until("!document.getElementById('tas-filter').hidden"), "the filter's popup");
  window.execute("document.activeElement && document.activeElement.blur(); return null;");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "tape-filter.png", area_of(window, "tas-panel", "tas-panel"));
  window.execute("document.getElementById('tas-filter-btn').click(); return null;");
  require(window.wait_until("document.getElementById('tas-filter').hidden"), "the popup closed");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "tape-venues.png", area_of(window, "tas-panel", "tas-panel"));
}

// The live window of the first picture, then the relay gone: the lamp says the viewer is
// reconnecting and the book and tape it shows are dimmed.
void take_reconnecting(const std::filesystem::path& out) {
  Scene scene("screenshots-reconnecting", {});
  WindowHarness& window = scene.window;
  require(window.wait_until("document.querySelectorAll('#book-body tr').length >= 20", 60s), "a full ladder");
  require(window.wait_until("document.querySelectorAll('#tas-body tr').length >= 12", 60s), "a moving tape");
  std::this_thread::sleep_for(3s);
  scene.sim.stop();
  require(window.wait_until("document.getElementById('main-content').classList.contains('not-live')", 60s),
          "the lamp reconnecting");
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "reconnecting.png");
}

// The price ladder shown from the start, after half a minute of market: sizes, volume at
// the prices traded and the stacking column filled.
void take_price_ladder(const std::filesystem::path& out) {
  Scene scene("screenshots-dom", {"--dom"});
  WindowHarness& window = scene.window;
  require(window.wait_until("!document.getElementById('dom-panel').hidden", 60s), "the price ladder");
  require(window.wait_until("document.querySelectorAll('#dom-body td.dom-bid:not(:empty)').length >= 5 && "
                            "document.querySelectorAll('#dom-body td.dom-buy:not(:empty), "
                            "#dom-body td.dom-sell:not(:empty)').length >= 2",
                            60s),
          "a filled price ladder");
  std::this_thread::sleep_for(30s);
  wait_for_paint(window);
  x11_capture_png(window.display(), out / "price-ladder.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [window] [chart] [chart-zoom] [profile] [alerts] [windows] [workspace]"
                         " [replay] [reconnecting] [dom] [tape]\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path out = argv[1];
    const std::set<std::string> named(argv + 2, argv + argc);
    const auto wanted = [&](const char* group) { return named.empty() || named.contains(group); };
    std::filesystem::create_directories(out);
    if (wanted("window")) take(out);
    if (wanted("chart")) take_chart(out);
    if (wanted("chart-zoom")) take_chart_zoom(out);
    if (wanted("profile")) take_profile(out);
    if (wanted("alerts")) take_alerts(out);
    if (wanted("windows")) take_windows(out);
    if (wanted("workspace")) take_workspace(out);
    if (wanted("replay")) take_replay(out);
    if (wanted("reconnecting")) take_reconnecting(out);
    if (wanted("tape")) take_tape(out);
    if (wanted("dom")) take_price_ladder(out);
    std::printf("screenshots written to %s\n", out.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screenshots failed: %s\n", e.what());
    return 1;
  }
}
