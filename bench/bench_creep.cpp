// Whether the viewer's memory stays flat over a long session: the real program (orvalis-gui
// under Xvfb, started by WebKitWebDriver with the window tests' harness) with two windows
// (two symbols), the price chart shown in both, connected at start-up to the simulated
// relay generating each symbol's market at rate 2000 with depth 50, for an hour.
//
// Every second it reads the resident memory (VmRSS) of the program and of its WebKit web
// processes (summed when each window has its own), and once a minute it prints the lowest
// of each over that minute, with the web processes' proportional set size (PSS) and the
// page's element count in each window (a growing document shows there first). The lowest
// figure of a minute is the one to follow: the web process's memory swings by several MB
// between garbage collections, and what a collection cannot give back is what stays.
//
// The chart's history fills in its first five minutes, so growth is judged over the last
// half hour (the second half of a shorter run): the web processes' lowest RSS in its last
// five minutes against its first five. At the end: "web RSS flat" when it rose by no more
// than --slack MB (10), else "web RSS rose" with exit status 1.
//
//   bench_creep [--minutes N] [--rate R] [--depth D] [--slack MB]
//               [--without-chart]            (the same run with the chart hidden: the chart's share)
//               [--program PATH]             (another build of orvalis-gui, e.g. of an earlier commit)
//               [--env NAME=VALUE]...        (more environment for the program)
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.hpp"
#include "child_process.hpp"
#include "page_session.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::bench::parse_number;

using namespace std::chrono_literals;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
using Clock = std::chrono::steady_clock;

struct Options {
  int minutes = 60;
  int rate = 2000;
  int depth = 50;
  double slack_mb = 10;
  bool chart = true;  // --without-chart: the same run with the chart hidden, to tell the chart's share
  std::string program = ORVALIS_GUI_PATH;  // another build of orvalis-gui, e.g. of an earlier commit
  std::map<std::string, std::string> env;
};

// ---- /proc ----

// A "Name:  N kB" line of a /proc file, in MB; 0 when it is missing.
double proc_field_mb(const std::string& file, const std::string& name) {
  std::istringstream text(orvalis::testing::read_text_file(file));
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
  }
  return 0;
}

double rss_mb(pid_t pid) { return proc_field_mb("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }
double pss_mb(pid_t pid) { return proc_field_mb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:"); }

std::string process_name(pid_t pid) {
  std::string name = orvalis::testing::read_text_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The WebKit web processes of the program `app`: descendants (the sandbox may sit between).
std::vector<pid_t> web_processes_of(pid_t app) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending{app};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : orvalis::testing::child_pids(parent)) {
      if (process_name(child).rfind("WebKitWebProces", 0) == 0) found.push_back(child);  // comm keeps 15 chars
      pending.push_back(child);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// ---- The run ----

struct Minute {
  double host_rss = std::numeric_limits<double>::infinity();  // lowest over the minute
  double web_rss = std::numeric_limits<double>::infinity();
  double web_pss = 0;  // at the minute's end
  std::vector<long> elements;  // the page's element count in each window, at the minute's end
};

double lowest_web(const std::vector<Minute>& minutes, std::size_t from, std::size_t to) {
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t i = from; i < to && i < minutes.size(); ++i) lowest = std::min(lowest, minutes[i].web_rss);
  return lowest;
}

int run(const Options& options) {
  const auto home = orvalis::testing::page::fresh_temp_dir("orvalis-bench-creep");
  RelaySimProcess sim({"--seed", "11", "--rate", std::to_string(options.rate)});
  orvalis::testing::WindowHarnessOptions harness;
  harness.name = "bench-creep";
  harness.home = home;
  harness.env = options.env;
  harness.binary = options.program;
  harness.args = {"ABAT", "--depth", std::to_string(options.depth), "--remote", orvalis::testing::page::l2_url(sim),
                  "--luld-ws-url", orvalis::testing::page::luld_url(sim), "--open", "BBAT"};
  if (options.chart) harness.args.push_back("--chart");
  WindowHarness window(harness);

  const auto handles = window.wait_for_windows(2, 120s);
  if (!handles) throw std::runtime_error("the two windows did not open:\n" + window.log());
  const std::string ready = std::string(orvalis::testing::page::kPageReady) +
                            " && document.getElementById('status-dot').classList.contains('connected')"
                            " && document.getElementById('update-count').textContent !== 'Updates: 0'"
                            " && document.getElementById('chart-panel').hidden === " +
                            (options.chart ? "false" : "true");
  for (const auto& handle : *handles) {
    window.switch_to_window(handle);
    if (!window.wait_until(ready, 120s)) throw std::runtime_error("a window did not get ready:\n" + window.log());
  }
  const auto app = window.app_pid();
  const std::vector<pid_t> first_webs = app ? web_processes_of(*app) : std::vector<pid_t>{};
  if (!app || first_webs.empty()) throw std::runtime_error("cannot find the program's processes");
  const std::size_t web_count = first_webs.size();

  std::printf("Two windows (ABAT, BBAT) %s the chart, rate %d, depth %d, for %d minutes; %zu web process%s\n"
              "lowest RSS of each minute (sampled every second), PSS and the page's elements at its end\n",
              options.chart ? "with" : "without", options.rate, options.depth, options.minutes, web_count, web_count == 1 ? "" : "es (summed)");
  std::printf("  %6s %10s %10s %10s   %s\n", "minute", "host RSS", "web RSS", "web PSS", "elements per window");
  std::fflush(stdout);

  std::vector<Minute> minutes;
  const auto start = Clock::now();
  for (int m = 1; m <= options.minutes; ++m) {
    Minute minute;
    const auto end = start + std::chrono::minutes(m);
    std::vector<pid_t> webs;
    while (Clock::now() < end) {
      // Found again each time: WebKit may replace a web process (with compositing, say).
      webs = web_processes_of(*app);
      double web = 0;
      for (pid_t pid : webs) web += rss_mb(pid);
      const double host = rss_mb(*app);
      if (host == 0 || web == 0) throw std::runtime_error("a process ended:\n" + window.log());
      minute.host_rss = std::min(minute.host_rss, host);
      minute.web_rss = std::min(minute.web_rss, web);
      std::this_thread::sleep_until(std::min(end, Clock::now() + 1s));
    }
    for (pid_t pid : webs) minute.web_pss += pss_mb(pid);
    std::string elements;
    for (const auto& handle : *handles) {
      window.switch_to_window(handle);
      const long count = window.execute("return document.getElementsByTagName('*').length;").to_number<long>();
      minute.elements.push_back(count);
      elements += (elements.empty() ? "" : " ") + std::to_string(count);
    }
    std::printf("  %6d %7.1f MB %7.1f MB %7.1f MB   %s\n", m, minute.host_rss, minute.web_rss, minute.web_pss,
                elements.c_str());
    std::fflush(stdout);
    minutes.push_back(std::move(minute));
  }
  window.delete_session();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);

  // The last half hour, or the second half of a shorter run; five-minute ends, or a fifth.
  const std::size_t n = minutes.size();
  const std::size_t span = std::min<std::size_t>(30, n / 2);
  const std::size_t edge = std::max<std::size_t>(1, std::min<std::size_t>(5, span / 5));
  if (span < 2) {
    std::printf("too short to judge: give at least 4 minutes\n");
    return 0;
  }
  const std::size_t from = n - span;
  const double first = lowest_web(minutes, from, from + edge);
  const double last = lowest_web(minutes, n - edge, n);
  const double rise = last - first;
  std::printf("web RSS, lowest: %.1f MB in minutes %zu-%zu, %.1f MB in minutes %zu-%zu: %+.1f MB over %zu minutes "
              "(%+.2f MB a minute)\n",
              first, from + 1, from + edge, last, n - edge + 1, n, rise, span - edge,
              rise / static_cast<double>(span - edge));
  const bool flat = rise <= options.slack_mb;
  std::printf("%s (at most %+.0f MB allowed)\n", flat ? "web RSS flat" : "web RSS rose", options.slack_mb);
  return flat ? 0 : 1;
}


}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool has_value = i + 1 < argc;
      if (arg == "--minutes" && has_value) {
        options.minutes = parse_number(argv[++i], "--minutes", 1, 24 * 60);
      } else if (arg == "--rate" && has_value) {
        options.rate = parse_number(argv[++i], "--rate", 1, 100000);
      } else if (arg == "--depth" && has_value) {
        options.depth = parse_number(argv[++i], "--depth", 1, 50);
      } else if (arg == "--slack" && has_value) {
        options.slack_mb = parse_number(argv[++i], "--slack", 0, 100000);
      } else if (arg == "--without-chart") {
        options.chart = false;
      } else if (arg == "--program" && has_value) {
        options.program = argv[++i];
        if (!std::filesystem::is_regular_file(options.program)) throw std::runtime_error("--program: no such program");
      } else if (arg == "--env" && has_value) {
        const std::string setting = argv[++i];
        const auto eq = setting.find('=');
        if (eq == std::string::npos || eq == 0) throw std::runtime_error("--env takes NAME=VALUE");
        options.env[setting.substr(0, eq)] = setting.substr(eq + 1);
      } else {
        std::fprintf(stderr,
                     "usage: %s [--minutes N] [--rate R] [--depth D] [--slack MB] [--without-chart]\n"
                     "          [--program PATH] [--env NAME=VALUE]...\n", argv[0]);
        return 2;
      }
    }
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_creep: %s\n", error.what());
    return 1;
  }
}
