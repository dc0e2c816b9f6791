// What the viewer costs while the market is busy: CPU and memory of the real program
// (orvalis-gui under Xvfb, started by WebKitWebDriver with the window tests' harness) and of
// its WebKit web process, connected at start-up to the simulated relay generating a market
// at a given rate, beside the floor: the bare window shell showing a nearly empty page (the
// window tests' probe program), measured the same way.
//
// For each case and run: start everything, wait until the page is connected (for the
// floor: until it is loaded), let it settle for the warm-up, then read each process's CPU
// time (utime + stime of /proc/PID/stat, all its threads) over the measuring window and its
// resident memory (VmRSS of /proc/PID/status) at the end. CPU is in percent of one core.
// The runs go in rounds over the cases. Every figure printed is the median of the runs;
// the load average is the one after a case's last run.
//
// Each case runs with the program's own compositing policy, none, and with GPU compositing
// asked for through ORVALIS_GPU_COMPOSITING=1. The "records/s" column is
// the depth records the page reported applied over the window: proof that the load arrived.
//
// The price chart's cost: the "chart" row is rate 500, depth 15 started with --chart (the
// window opens 760x700 with the chart shown); the "chart-hidden" row is the same window
// with the chart hidden by its key, so the two differ by the chart's drawing alone; the
// "500" row is the program as started without --chart (760x450). "chart-50" and
// "chart-50-hidden" are the same at rate 50. "chart-2000" is rate 2000, depth 50 with the
// chart shown; "chart-2000-full" the same once the chart's history is full: before the
// warm-up, 45 minutes of a market at that load (ten depth-50 snapshots and 320 trades a
// second, prices wandering) are written into the chart through its interface on a clock
// of the bench's, which then gives way to the page's own, so that the rings the chart keeps
// are as full as they get (the web RSS row of that case against a baseline's is what a
// longer history costs).
//
// The price ladder's cost: "dom-500" and "dom-2000" are rate 500 and 2000 at depth 50
// started with --dom (the price ladder in place of the montage, fed by the host's
// "price-ladder"); "500-50" is rate 500 at depth 50 without it, and "2000" is the same
// for rate 2000, so each pair differs by the price ladder alone.
//
// The tape's tools: "tape-filter-500" and "tape-filter-2000" are the "500" and "2000" rows
// with a tape filter on (prints under 300 shares hidden), "tape-venues-500" and
// "tape-venues-2000" the same with the venue panel shown ("venue-share" ten times a second, written by the page once a second).
// Both are set through the host's commands (the venue panel by its button where the page has
// one), so a baseline build without them carries the host's part of the load; against a
// baseline, its "500" and "2000" rows are the tape as it was.
//
// Below the rows, the summary: host and web CPU and web RSS at rate 50, 500 and 2000, and
// what showing the chart adds (shown minus hidden) at rate 50 and 500, and what showing the
// price ladder, the tape filter and the venue panel add at rate 500 and 2000.
//
// With --baseline PATH, every loaded case runs again in each round with the program at PATH
// (another build of orvalis-gui, e.g. of an earlier commit), so that a change is measured
// against what it replaces in one run, under the same load of the machine. Rows of a
// baseline carry its file name; --baseline may be given more than once.
//
// The "windows" case, last: four symbols at rate 500 each in four windows of one program,
// against four programs of one window each and one program with one window, in the same
// rounds; CPU and PSS summed over every process of the viewer (host, web, network).
//
//   bench_load [--runs N] [--warmup S] [--measure S] [--policy default|gpu|both]
//              [--cases floor,50,500,2000,chart,chart-hidden,chart-50,chart-50-hidden,chart-2000,
//                       chart-2000-full,500-50,dom-500,dom-2000,tape-filter-500,tape-venues-500,
//                       tape-filter-2000,tape-venues-2000,windows]   (which rows)
//              [--baseline PATH]              (the same cases with another build of the program)
//              [--env NAME=VALUE]...          (more environment for the program, e.g. for experiments)
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_args.hpp"
#include "child_process.hpp"
#include "page_session.hpp"
#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace {

using orvalis::bench::parse_number;

namespace json = boost::json;
using namespace std::chrono_literals;
using orvalis::testing::RelaySimProcess;
using orvalis::testing::WindowHarness;
using Clock = std::chrono::steady_clock;

enum class Chart { Off, Shown, Hidden };
// The tape's tools in use: none, a filter on (every print of less than 300 shares hidden),
// or the venue panel shown.
enum class Tape { Plain, Filter, Venues };

struct Load {
  const char* key;  // its name for --cases
  const char* label;
  int rate;   // relay messages per second
  int depth;  // the program's --depth
  Chart chart = Chart::Off;
  bool dom = false;  // started with --dom
  int fill_minutes = 0;  // of history written into the chart before the warm-up
  Tape tape = Tape::Plain;
};

constexpr Load kLoads[] = {
    {"50", "rate 50, depth 15", 50, 15},
    {"chart-50", "rate 50, 15, chart", 50, 15, Chart::Shown},
    {"chart-50-hidden", "rate 50, 15, chart hidden", 50, 15, Chart::Hidden},
    {"500", "rate 500, depth 15", 500, 15},
    {"chart", "rate 500, 15, chart", 500, 15, Chart::Shown},
    {"chart-hidden", "rate 500, 15, chart hidden", 500, 15, Chart::Hidden},
    {"2000", "rate 2000, depth 50", 2000, 50},
    {"chart-2000", "rate 2000, 50, chart", 2000, 50, Chart::Shown},
    {"chart-2000-full", "rate 2000, 50, chart, 45 min", 2000, 50, Chart::Shown, false, 45},
    {"500-50", "rate 500, depth 50", 500, 50},
    {"dom-500", "rate 500, 50, price ladder", 500, 50, Chart::Off, true},
    {"dom-2000", "rate 2000, 50, price ladder", 2000, 50, Chart::Off, true},
    {"tape-filter-500", "rate 500, 15, tape filter", 500, 15, Chart::Off, false, 0, Tape::Filter},
    {"tape-venues-500", "rate 500, 15, venue panel", 500, 15, Chart::Off, false, 0, Tape::Venues},
    {"tape-filter-2000", "rate 2000, 50, tape filter", 2000, 50, Chart::Off, false, 0, Tape::Filter},
    {"tape-venues-2000", "rate 2000, 50, venue panel", 2000, 50, Chart::Off, false, 0, Tape::Venues},
};

struct Options {
  int runs = 5;
  int warmup_s = 5;
  int measure_s = 15;
  bool default_policy = true;
  bool gpu_policy = true;
  std::string cases =
      "floor,50,chart-50,chart-50-hidden,500,chart,chart-hidden,2000,500-50,dom-500,dom-2000,tape-filter-500,"
      "tape-venues-500,tape-filter-2000,tape-venues-2000,windows";
  std::vector<std::string> baselines;  // other builds of the program, measured beside this one
  std::map<std::string, std::string> env;
};

// ---- /proc ----

struct ProcessSample {
  double cpu_seconds = 0;  // utime + stime
  double rss_mb = 0;
};

std::optional<ProcessSample> sample_process(pid_t pid) {
  const std::string stat = orvalis::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && (fields >> field); ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  ProcessSample sample;
  sample.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));

  std::istringstream status(orvalis::testing::read_text_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) sample.rss_mb = std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return sample;
}

std::string process_name(pid_t pid) {
  std::string name = orvalis::testing::read_text_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The WebKit web process of the program `app`: a descendant (the sandbox may sit between).
std::optional<pid_t> web_process_of(pid_t app) {
  std::vector<pid_t> pending{app};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : orvalis::testing::child_pids(parent)) {
      if (process_name(child).rfind("WebKitWebProces", 0) == 0) return child;  // comm keeps 15 chars
      pending.push_back(child);
    }
  }
  return std::nullopt;
}

// The program and every process it started (the web process, the network process, the
// sandbox between), itself first.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : orvalis::testing::child_pids(tree[i])) tree.push_back(child);
  }
  return tree;
}

// Proportional set size (shared pages shared out fairly) of one process, in MB.
double pss_mb(pid_t pid) {
  std::istringstream rollup(orvalis::testing::read_text_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;  // kB
  }
  return 0;
}

// CPU seconds and PSS summed over the processes of several programs.
struct TreeSample {
  double cpu_seconds = 0;
  double pss_mb = 0;
  std::size_t processes = 0;
};

TreeSample sample_trees(const std::vector<pid_t>& roots) {
  TreeSample sample;
  for (pid_t root : roots) {
    for (pid_t pid : process_tree(root)) {
      if (const auto process = sample_process(pid)) sample.cpu_seconds += process->cpu_seconds;
      sample.pss_mb += pss_mb(pid);
      ++sample.processes;
    }
  }
  return sample;
}

// ---- One measurement ----

struct Figures {
  double host_cpu = 0, host_rss = 0, web_cpu = 0, web_rss = 0;
  double updates_per_s = 0;  // depth records the page reported applied: the load did arrive
};

struct Case {
  std::string label;
  std::optional<Load> load;  // none: the floor
  std::string program;       // the program the load runs in (ORVALIS_GUI_PATH or the baseline)
};

// One minute (arguments[1] of arguments[0]) of the market written into the chart, ending a
// second before now once all are written: the chart runs on the bench's clock meanwhile.
constexpr const char* kFillChartMinute = R"js(
  const [minutes, minute] = arguments;
  if (minute === 0) {
    window.__fill = { start: performance.now() - minutes * 60000 - 1000, mid: 100000, seed: 11 };
    window.__fill.time = window.__fill.start;
    priceChart.setClock(() => window.__fill.time, () => 0);
  }
  const fill = window.__fill;
  const random = () => {
    fill.seed = (fill.seed * 1103515245 + 12345) % 2147483648;
    return fill.seed / 2147483648;
  };
  const level = () => ({ price: 0, total_size: 0 });
  const payload = { bids: Array.from({ length: 50 }, level), asks: Array.from({ length: 50 }, level), best_bid: 0,
                    best_ask: 0 };
  const trade = { time: '', price: 0, size: 0 };
  for (let s = 0; s < 600; s++) {
    fill.time = fill.start + (minute * 600 + s) * 100;
    fill.mid += Math.round(random() * 2 - 1);
    for (let i = 0; i < 50; i++) {
      payload.bids[i].price = (fill.mid - i) / 100;
      payload.bids[i].total_size = 100 + Math.floor(random() * 5000);
      payload.asks[i].price = (fill.mid + 1 + i) / 100;
      payload.asks[i].total_size = 100 + Math.floor(random() * 5000);
    }
    payload.best_bid = fill.mid / 100;
    payload.best_ask = (fill.mid + 1) / 100;
    priceChart.addDepth(payload);
    for (let k = 0; k < 32; k++) {
      fill.time += 3;
      trade.price = (fill.mid + Math.round(random() * 20 - 10)) / 100;
      trade.size = 100 * (1 + Math.floor(random() * 10));
      priceChart.addTrade(trade);
    }
  }
  if (minute === minutes - 1) priceChart.setClock();
  return true;)js";

double page_update_count(WindowHarness& window) {
  const std::string text = orvalis::testing::page::text_of(window, "update-count");  // "Updates: N"
  const auto space = text.rfind(' ');
  return space == std::string::npos ? 0 : std::stod(text.substr(space + 1));
}

Figures measure_once(const Case& c, const std::map<std::string, std::string>& env, const Options& options) {
  const auto home = orvalis::testing::page::fresh_temp_dir("orvalis-bench-load");
  std::optional<RelaySimProcess> sim;
  orvalis::testing::WindowHarnessOptions harness;
  harness.name = "bench-load";
  harness.home = home;
  harness.env = env;
  if (c.load) {
    sim.emplace(std::vector<std::string>{"--seed", "11", "--rate", std::to_string(c.load->rate)});
    harness.binary = c.program;
    harness.args = {"ABAT", "--depth", std::to_string(c.load->depth), "--remote", orvalis::testing::page::l2_url(*sim),
                    "--luld-ws-url", orvalis::testing::page::luld_url(*sim)};
    if (c.load->chart != Chart::Off) harness.args.push_back("--chart");
    if (c.load->dom) harness.args.push_back("--dom");
  } else {
    harness.binary = ORVALIS_SHELL_PROBE_PATH;
  }

  Figures figures;
  {
    WindowHarness window(harness);
    const std::string ready = c.load ? std::string(orvalis::testing::page::kPageReady) +
                                           " && document.getElementById('status-text').textContent === 'ABAT'"
                                           " && document.getElementById('update-count').textContent !== 'Updates: 0'"
                                     : std::string("document.readyState === 'complete'");
    if (!window.wait_until(ready, 120s)) throw std::runtime_error("the window did not get ready:\n" + window.log());
    if (c.load && c.load->chart != Chart::Off) {
      const auto chart_shown = [&] {
        return window.execute("return !document.getElementById('chart-panel').hidden;").as_bool();
      };
      if (!window.wait_until("!document.getElementById('chart-panel').hidden", 60s)) {
        throw std::runtime_error("the chart did not show:\n" + window.log());
      }
      if (c.load->chart == Chart::Hidden) {
        window.execute("document.activeElement && document.activeElement.blur(); return true;");
        window.press_keys({"c"});
        if (chart_shown()) throw std::runtime_error("the chart key did not hide the chart");
      }
    }
    // Through the host's commands, so that a build whose page has no such tools still gets
    // the same load from its host.
    if (c.load && c.load->tape == Tape::Filter &&
        !window.invoke("set_tape_filter", json::object{{"minSize", 300}, {"exchanges", nullptr}}).ok) {
      throw std::runtime_error("the tape filter was refused");
    }
    if (c.load && c.load->tape == Tape::Venues) {
      const bool button = window.execute(
          "const b = document.getElementById('tas-venue-btn'); if (b) b.click(); return !!b;").as_bool();
      if (!button && !window.invoke("set_venue_panel", json::object{{"visible", true}}).ok) {
        throw std::runtime_error("the venue panel was refused");
      }
      if (button && !window.wait_until("document.querySelectorAll('#venue-body tr').length > 0", 60s)) {
        throw std::runtime_error("the venue panel did not show:\n" + window.log());
      }
    }
    if (c.load && c.load->dom &&
        !window.wait_until("document.querySelectorAll('#dom-body td.dom-bid:not(:empty)').length > 0", 60s)) {
      throw std::runtime_error("the price ladder did not show:\n" + window.log());
    }
    if (c.load) {
      for (int minute = 0; minute < c.load->fill_minutes; ++minute) {
        window.execute(kFillChartMinute, boost::json::array{c.load->fill_minutes, minute});
      }
    }
    const auto app = window.app_pid();
    const auto web = app ? web_process_of(*app) : std::nullopt;
    if (!app || !web) throw std::runtime_error("cannot find the program's processes");

    std::this_thread::sleep_for(std::chrono::seconds(options.warmup_s));
    const double updates_before = c.load ? page_update_count(window) : 0;
    const auto start = Clock::now();
    const auto host_before = sample_process(*app);
    const auto web_before = sample_process(*web);
    std::this_thread::sleep_for(std::chrono::seconds(options.measure_s));
    const auto host_after = sample_process(*app);
    const auto web_after = sample_process(*web);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!host_before || !web_before || !host_after || !web_after) {
      throw std::runtime_error("a process ended while it was measured:\n" + window.log());
    }
    const double updates_after = c.load ? page_update_count(window) : 0;

    figures.host_cpu = 100.0 * (host_after->cpu_seconds - host_before->cpu_seconds) / elapsed;
    figures.web_cpu = 100.0 * (web_after->cpu_seconds - web_before->cpu_seconds) / elapsed;
    figures.host_rss = host_after->rss_mb;
    figures.web_rss = web_after->rss_mb;
    figures.updates_per_s = (updates_after - updates_before) / elapsed;
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  std::string text = orvalis::testing::read_text_file("/proc/loadavg");
  const auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return text.substr(0, cut);
}

struct Medians {
  std::string key;
  std::string program;
  double host_cpu, web_cpu, web_rss;
};

// The summary of one program's rows: the loads, then what the chart adds. Rows whose cases
// were not measured are left out.
void print_summary(const char* title, const std::vector<Medians>& medians, const std::string& program) {
  const auto find = [&](const char* key) -> const Medians* {
    for (const auto& m : medians) {
      if (m.key == key && m.program == program) return &m;
    }
    return nullptr;
  };
  std::printf("  %ssummary, medians, %% of one core:\n", title);
  std::printf("  | %-28s | %6s | %11s | %8s |\n", "load", "host", "web process", "web RSS");
  for (const Load& load : kLoads) {
    const Medians* m = load.chart == Chart::Off && !load.dom && load.tape == Tape::Plain ? find(load.key) : nullptr;
    if (m == nullptr) continue;
    std::printf("  | %-28s | %6.1f | %11.1f | %5.0f MB |\n", load.label, m->host_cpu, m->web_cpu, m->web_rss);
  }
  for (const auto& [shown_key, hidden_key, label] :
       {std::tuple{"chart-50", "chart-50-hidden", "chart shown adds, rate 50"},
        std::tuple{"chart", "chart-hidden", "chart shown adds, rate 500"},
        std::tuple{"dom-500", "500-50", "price ladder adds, rate 500"},
        std::tuple{"dom-2000", "2000", "price ladder adds, rate 2000"},
        std::tuple{"tape-filter-500", "500", "tape filter adds, rate 500"},
        std::tuple{"tape-venues-500", "500", "venue panel adds, rate 500"},
        std::tuple{"tape-filter-2000", "2000", "tape filter adds, rate 2000"},
        std::tuple{"tape-venues-2000", "2000", "venue panel adds, rate 2000"}}) {
    const Medians* shown = find(shown_key);
    const Medians* hidden = find(hidden_key);
    if (shown == nullptr || hidden == nullptr) continue;
    std::printf("  | %-28s | %+6.1f | %+11.1f | %5.0f MB |\n", label, shown->host_cpu - hidden->host_cpu,
                shown->web_cpu - hidden->web_cpu, shown->web_rss);
  }
}

bool case_wanted(const Options& options, const std::string& name) {
  return ("," + options.cases + ",").find("," + name + ",") != std::string::npos;
}

void run_policy(const char* name, std::map<std::string, std::string> env, const Options& options) {
  for (const auto& [key, value] : options.env) env[key] = value;
  const auto wanted = [&](const std::string& name) { return case_wanted(options, name); };
  std::vector<Case> cases;
  if (wanted("floor")) cases.push_back({"floor (shell, empty page)", std::nullopt, ""});
  for (const Load& load : kLoads) {
    if (wanted(load.key)) cases.push_back({load.label, load, ORVALIS_GUI_PATH});
  }
  for (const std::string& baseline : options.baselines) {
    const std::string name = std::filesystem::path(baseline).filename().string() + ": ";
    for (const Load& load : kLoads) {
      if (wanted(load.key)) cases.push_back({name + load.label, load, baseline});
    }
  }

  std::printf("\ncompositing: %s; medians of %d runs; CPU over %d s after %d s warm-up, %% of one core\n", name,
              options.runs, options.measure_s, options.warmup_s);
  std::printf("  %-36s %9s %10s %9s %10s %11s   load average\n", "case", "host CPU", "host RSS", "web CPU",
              "web RSS", "records/s");
  std::fflush(stdout);
  // In rounds, each measuring every case once, so that a change in the machine's load
  // while the bench runs falls on all rows alike.
  struct Samples {
    std::vector<double> host_cpu, host_rss, web_cpu, web_rss, updates;
    std::string load_average;
  };
  std::vector<Samples> samples(cases.size());
  for (int run = 0; run < options.runs; ++run) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Figures f = measure_once(cases[i], env, options);
      samples[i].host_cpu.push_back(f.host_cpu);
      samples[i].host_rss.push_back(f.host_rss);
      samples[i].web_cpu.push_back(f.web_cpu);
      samples[i].web_rss.push_back(f.web_rss);
      samples[i].updates.push_back(f.updates_per_s);
      samples[i].load_average = load_average();
    }
  }
  double floor_host_rss = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Samples& s = samples[i];
    const double rss = median(s.host_rss);
    if (!c.load) floor_host_rss = rss;
    char beside[32] = "";
    if (c.load && floor_host_rss > 0) std::snprintf(beside, sizeof beside, " (+%.0f)", rss - floor_host_rss);
    std::printf("  %-36s %8.1f%% %7.0f MB %8.1f%% %7.0f MB %11.1f   %s%s\n", c.label.c_str(), median(s.host_cpu), rss,
                median(s.web_cpu), median(s.web_rss), median(s.updates), s.load_average.c_str(), beside);
  }
  std::printf("  web CPU of each run, %% of one core:\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::printf("  %-36s", cases[i].label.c_str());
    for (double cpu : samples[i].web_cpu) std::printf(" %5.1f", cpu);
    std::printf("\n");
  }

  std::vector<Medians> medians;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Samples& s = samples[i];
    medians.push_back({cases[i].load ? cases[i].load->key : "floor", cases[i].program, median(s.host_cpu),
                       median(s.web_cpu), median(s.web_rss)});
  }
  print_summary("", medians, ORVALIS_GUI_PATH);
  for (const std::string& baseline : options.baselines) {
    print_summary((std::filesystem::path(baseline).filename().string() + " ").c_str(), medians, baseline);
  }
  std::fflush(stdout);
}

// ---- Several windows ----

// Four symbols at rate 500 each: in four windows of one program, and in four programs of
// one window each, beside one program with one window; CPU and PSS summed over every
// process of the viewer (host, web, network).
struct WindowsFigures {
  double cpu = 0, pss = 0;
  std::size_t processes = 0;
};

constexpr const char* kWindowSymbols[] = {"AAA", "BBB", "CCC", "DDD"};

WindowsFigures measure_windows_once(std::size_t windows, std::size_t programs, const Options& options) {
  RelaySimProcess sim({"--seed", "11", "--rate", "500"});
  std::vector<std::filesystem::path> homes;
  std::vector<std::unique_ptr<WindowHarness>> viewers;
  for (std::size_t p = 0; p < programs; ++p) {
    homes.push_back(orvalis::testing::page::fresh_temp_dir("orvalis-bench-windows"));
    orvalis::testing::WindowHarnessOptions harness;
    harness.name = "bench-load-windows";
    harness.home = homes.back();
    harness.binary = ORVALIS_GUI_PATH;
    harness.args = {programs == 1 ? kWindowSymbols[0] : kWindowSymbols[p], "--remote",
                    orvalis::testing::page::l2_url(sim)};
    if (programs == 1 && windows > 1) {
      std::string more;
      for (std::size_t w = 1; w < windows; ++w) more += std::string(w > 1 ? "," : "") + kWindowSymbols[w];
      harness.args.insert(harness.args.end(), {"--open", more});
    }
    viewers.push_back(std::make_unique<WindowHarness>(harness));
  }
  // Every window connected and showing its market.
  const std::string ready = std::string(orvalis::testing::page::kPageReady) +
                            " && document.getElementById('status-dot').classList.contains('connected')"
                            " && document.getElementById('update-count').textContent !== 'Updates: 0'";
  std::vector<pid_t> roots;
  for (auto& viewer : viewers) {
    const auto handles = viewer->wait_for_windows(programs == 1 ? windows : 1, 120s);
    if (!handles) throw std::runtime_error("the windows did not open:\n" + viewer->log());
    for (const auto& handle : *handles) {
      viewer->switch_to_window(handle);
      if (!viewer->wait_until(ready, 120s)) throw std::runtime_error("a window did not get ready:\n" + viewer->log());
    }
    const auto app = viewer->app_pid();
    if (!app) throw std::runtime_error("cannot find the program");
    roots.push_back(*app);
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.warmup_s));
  const auto start = Clock::now();
  const TreeSample before = sample_trees(roots);
  std::this_thread::sleep_for(std::chrono::seconds(options.measure_s));
  const TreeSample after = sample_trees(roots);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  viewers.clear();
  for (const auto& home : homes) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return WindowsFigures{100.0 * (after.cpu_seconds - before.cpu_seconds) / elapsed, after.pss_mb, after.processes};
}

void run_windows(const Options& options) {
  struct Row {
    const char* label;
    std::size_t windows, programs;
    std::vector<double> cpu, pss;
    std::size_t processes = 0;
  };
  std::vector<Row> rows = {{"1 window, 1 program", 1, 1, {}, {}},
                           {"4 windows, 1 program", 4, 1, {}, {}},
                           {"4 windows, 4 programs", 4, 4, {}, {}}};
  for (int round = 0; round < options.runs; ++round) {
    for (auto& row : rows) {
      const WindowsFigures f = measure_windows_once(row.windows, row.programs, options);
      row.cpu.push_back(f.cpu);
      row.pss.push_back(f.pss);
      row.processes = f.processes;
    }
  }
  std::printf("\nSeveral windows: a symbol per window at rate 500, depth 15; CPU (%% of a core) and PSS summed over\n"
              "every process of the viewer (host, web, network); medians of %d rounds, load average %s\n",
              options.runs, load_average().c_str());
  std::printf("  | %-22s | %8s | %8s | %9s |\n", "viewer", "CPU", "PSS", "processes");
  std::printf("  |%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(11, '-').c_str());
  for (const auto& row : rows) {
    std::printf("  | %-22s | %7.1f%% | %5.0f MB | %9zu |\n", row.label, median(row.cpu), median(row.pss), row.processes);
  }
  const double one = median(rows[0].pss);
  const double four = median(rows[1].pss);
  std::printf("  each window after the first adds %.1f MB; 4 windows in one program cost %.1fx the CPU of one window\n",
              (four - one) / 3.0, median(rows[1].cpu) / std::max(median(rows[0].cpu), 0.01));
}


int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      options.runs = parse_number(argv[++i], "--runs", 1, 99);
    } else if (arg == "--warmup" && has_value) {
      options.warmup_s = parse_number(argv[++i], "--warmup", 0, 600);
    } else if (arg == "--measure" && has_value) {
      options.measure_s = parse_number(argv[++i], "--measure", 1, 600);
    } else if (arg == "--policy" && has_value) {
      const std::string policy = argv[++i];
      options.default_policy = policy == "default" || policy == "both";
      options.gpu_policy = policy == "gpu" || policy == "both";
      if (!options.default_policy && !options.gpu_policy) throw std::runtime_error("--policy: default, gpu or both");
    } else if (arg == "--cases" && has_value) {
      options.cases = argv[++i];
    } else if (arg == "--baseline" && has_value) {
      options.baselines.emplace_back(argv[++i]);
      if (!std::filesystem::is_regular_file(options.baselines.back())) throw std::runtime_error("--baseline: no such program");
    } else if (arg == "--env" && has_value) {
      const std::string setting = argv[++i];
      const auto eq = setting.find('=');
      if (eq == std::string::npos || eq == 0) throw std::runtime_error("--env takes NAME=VALUE");
      options.env[setting.substr(0, eq)] = setting.substr(eq + 1);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--warmup S] [--measure S] [--policy default|gpu|both]\n"
                   "          [--cases floor,50,chart-50,chart-50-hidden,500,chart,chart-hidden,2000,500-50,dom-500,\n"
                   "                   dom-2000,windows]\n"
                   "          [--baseline PATH] [--env NAME=VALUE]...\n",
                   argv[0]);
      return 2;
    }
  }

  std::printf("Viewer under load: orvalis-gui connected at start-up to the simulated relay (Xvfb, 760x450 window,\n"
              "760x700 with --chart);\n"
              "host = the program's process, web = its WebKit web process; RSS beside the floor in brackets\n");
  for (const auto& [key, value] : options.env) std::printf("extra environment: %s=%s\n", key.c_str(), value.c_str());
  const bool single_window_cases = options.cases != "windows";
  if (options.default_policy && single_window_cases) {
    run_policy("none, the program's default", {}, options);
  }
  if (options.gpu_policy && single_window_cases) {
    run_policy("GPU asked for (ORVALIS_GPU_COMPOSITING=1)", {{"ORVALIS_GPU_COMPOSITING", "1"}}, options);
  }
  if (case_wanted(options, "windows")) run_windows(options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_load: %s\n", error.what());
    return 1;
  }
}
