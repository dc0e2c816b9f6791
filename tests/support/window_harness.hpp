// Runs a program in a real window for a test and drives it over WebDriver:
//
//   Xvfb on a free display  ->  WebKitWebDriver on a free port  ->  a W3C session whose
//   browser is the program (WebKitWebDriver starts it with "webkitgtk:browserOptions").
//
// Everything is started by the constructor (which throws, after cleaning up, when a part
// cannot start) and stopped by the destructor, whatever happened in the test: the session,
// the driver with the program (one process group), and Xvfb.
//
//   WindowHarnessOptions options;
//   options.name = "my-test";  options.binary = ORVALIS_GUI_PATH;  options.home = temp_dir;
//   WindowHarness window(options);
//   auto result = window.invoke("get_state");          // {ok, value}
//   window.wait_until("document.title === 'qmL2'");
//   window.screenshot("main-window");                   // test-artifacts/main-window.png
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "webdriver_client.hpp"
#include "x11_windows.hpp"

namespace orvalis::testing {

// WebDriver key codes for keyboard actions and send_keys.
namespace keys {
inline const std::string kControl = "\xEE\x80\x89";  // U+E009
inline const std::string kShift = "\xEE\x80\x88";    // U+E008
inline const std::string kEnter = "\xEE\x80\x87";    // U+E007
inline const std::string kEscape = "\xEE\x80\x8C";   // U+E00C
}  // namespace keys

struct WindowHarnessOptions {
  std::string name = "window";                // names the logs: <name>.log, <name>-xvfb.log
  std::string binary;                         // the program WebKitWebDriver starts
  std::vector<std::string> args;              // its arguments
  std::filesystem::path home;                 // its HOME; created when missing
  std::map<std::string, std::string> env;     // more environment for it
  std::chrono::seconds start_deadline{120};   // for Xvfb, the driver and the session each
};

struct InvokeResult {
  bool ok = false;
  boost::json::value value;  // the result, or the rejection value
};

class WindowHarness {
 public:
  explicit WindowHarness(WindowHarnessOptions options) : options_(std::move(options)) {
    try {
      start();
    } catch (...) {
      shutdown();
      throw;
    }
  }
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;
  ~WindowHarness() { shutdown(); }

  // Where screenshots go: $ORVALIS_TEST_ARTIFACTS, else the build's test-artifacts folder.
  static std::filesystem::path artifacts_dir() {
    if (const char* dir = std::getenv("ORVALIS_TEST_ARTIFACTS"); dir && *dir) return dir;
#ifdef ORVALIS_TEST_ARTIFACTS_DIR
    return ORVALIS_TEST_ARTIFACTS_DIR;
#else
    return std::filesystem::current_path() / "test-artifacts";
#endif
  }

  const std::string& display() const { return display_; }
  const std::string& session_id() const { return session_; }

  // Runs `script` as a function body in the page (arguments[i] are `args`); its return value.
  boost::json::value execute(std::string_view script, boost::json::array args = {}) {
    return command(boost::beast::http::verb::post, "/execute/sync",
                   boost::json::object{{"script", script}, {"args", std::move(args)}});
  }

  // Like execute, but the script ends by calling arguments[arguments.length - 1](value).
  boost::json::value execute_async(std::string_view script, boost::json::array args = {}) {
    return command(boost::beast::http::verb::post, "/execute/async",
                   boost::json::object{{"script", script}, {"args", std::move(args)}});
  }

  // Calls a host command through the page's bridge and waits for the promise to settle.
  InvokeResult invoke(std::string_view command_name, boost::json::value args = boost::json::object{}) {
    static constexpr std::string_view script = R"js(
      const done = arguments[arguments.length - 1];
      window.__ORVALIS__.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, value: error === undefined ? null : error }));
    )js";
    boost::json::value answer = execute_async(script, boost::json::array{command_name, std::move(args)});
    InvokeResult result;
    result.ok = answer.at("ok").as_bool();
    result.value = answer.at("value");
    return result;
  }

  // Starts a host command without waiting for it, for commands that end the page (close_window):
  // the driver may answer with an error when the window goes away first, which is ignored.
  void invoke_without_waiting(std::string_view command_name,
                              boost::json::value args = boost::json::object{}) {
    try {
      execute("window.__ORVALIS__.invoke(arguments[0], arguments[1]); return null;",
              boost::json::array{command_name, std::move(args)});
    } catch (const WebDriverError&) {
    }
  }

  // Polls the JavaScript expression `condition` until it is truthy; false at the deadline.
  bool wait_until(std::string_view condition,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    const std::string script = "return !!(" + std::string(condition) + ");";
    while (true) {
      try {
        if (execute(script).as_bool()) return true;
      } catch (const WebDriverError&) {
        // The page may be between documents; try again.
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string title() { return std::string(command(boost::beast::http::verb::get, "/title").as_string()); }

  // The element found by CSS selector (WebDriver element id); throws when there is none.
  std::string find_element(std::string_view css) {
    return element_id(command(boost::beast::http::verb::post, "/element",
                              boost::json::object{{"using", "css selector"}, {"value", css}}));
  }

  std::vector<std::string> find_elements(std::string_view css) {
    const boost::json::value found = command(boost::beast::http::verb::post, "/elements",
                                             boost::json::object{{"using", "css selector"}, {"value", css}});
    std::vector<std::string> ids;
    for (const auto& element : found.as_array()) ids.push_back(element_id(element));
    return ids;
  }

  void click(const std::string& element) {
    command(boost::beast::http::verb::post, "/element/" + element + "/click", boost::json::object{});
  }

  void send_keys(const std::string& element, std::string_view text) {
    command(boost::beast::http::verb::post, "/element/" + element + "/value",
            boost::json::object{{"text", text}});
  }

  std::string element_text(const std::string& element) {
    return std::string(command(boost::beast::http::verb::get, "/element/" + element + "/text").as_string());
  }

  // Presses `chord` in order and releases it in reverse, e.g. {keys::kControl, "w"}.
  void press_keys(const std::vector<std::string>& chord) {
    boost::json::array steps;
    for (const auto& key : chord) steps.push_back({{"type", "keyDown"}, {"value", key}});
    for (auto key = chord.rbegin(); key != chord.rend(); ++key) {
      steps.push_back({{"type", "keyUp"}, {"value", *key}});
    }
    perform_actions(boost::json::array{
        {{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(steps)}}});
  }

  void perform_actions(boost::json::array actions) {
    command(boost::beast::http::verb::post, "/actions", boost::json::object{{"actions", std::move(actions)}});
  }

  void release_actions() { command(boost::beast::http::verb::delete_, "/actions"); }

  // Saves a screenshot of the window as artifacts_dir()/<name>.png and returns its path.
  // Taken from the X server rather than through WebDriver, whose screenshots wait for a
  // composited frame that a web view painting without compositing never produces.
  std::filesystem::path screenshot(std::string_view name) {
    const auto dir = artifacts_dir();
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::string(name) + ".png");
    x11_capture_png(display_, path);
    return path;
  }

  // The program's process id while it runs (a child of the driver).
  std::optional<pid_t> app_pid() {
    if (!driver_.running()) return std::nullopt;
    for (pid_t pid : child_pids(driver_.pid())) {
      if (std::filesystem::equivalent(std::filesystem::path("/proc") / std::to_string(pid) / "exe",
                                      options_.binary)) {
        return pid;
      }
    }
    return std::nullopt;
  }

  // Waits until the program `pid` has ended.
  static bool wait_for_exit(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!process_ended(pid)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // What the driver and the program wrote to stdout and stderr so far (artifacts_dir()/<name>.log).
  std::string log() const { return read_text_file(driver_log_); }

  // Ends the session (the driver closes the program). Safe to call twice.
  void delete_session() {
    if (session_.empty()) return;
    const std::string path = "/session/" + session_;
    session_.clear();
    try {
      client_.request(boost::beast::http::verb::delete_, path, std::nullopt, std::chrono::seconds(20));
    } catch (const WebDriverError&) {
      // The program may already be gone.
    }
  }

 private:
  static unsigned short free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
  }

  void start() {
    std::filesystem::create_directories(options_.home);
    const auto logs = artifacts_dir();
    std::filesystem::create_directories(logs);
    driver_log_ = logs / (options_.name + ".log");
    const auto xvfb_log = logs / (options_.name + "-xvfb.log");
    std::ofstream(driver_log_, std::ios::trunc).flush();
    std::ofstream(xvfb_log, std::ios::trunc).flush();
    start_xvfb(xvfb_log);
    start_driver();
    start_session();
  }

  void start_xvfb(const std::filesystem::path& log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ChildOptions xvfb;
    xvfb.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"};
    xvfb.log = log;
    xvfb.pass_fd = fds[1];
    try {
      xvfb_.start(xvfb);
    } catch (...) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw;
    }
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + options_.start_deadline;
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd wait{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[32];
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      throw std::runtime_error("Xvfb did not start: " + read_text_file(log));
    }
    number.pop_back();
    display_ = ":" + number;
  }

  void start_driver() {
    std::string failures;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const unsigned short port = free_port();
      ChildOptions driver;
      driver.argv = {"WebKitWebDriver", "--port=" + std::to_string(port)};
      driver.log = driver_log_;
      // WebKitWebDriver hands its environment to the program it starts.
      driver.set_env = {{"DISPLAY", display_},
                        {"HOME", options_.home.string()},
                        {"GDK_BACKEND", "x11"},
                        {"NO_AT_BRIDGE", "1"}};
      for (const auto& [name, value] : options_.env) driver.set_env[name] = value;
      driver.unset_env = {"WAYLAND_DISPLAY"};
      driver_.start(driver);
      client_ = WebDriverClient(port);
      const auto until = std::chrono::steady_clock::now() + options_.start_deadline;
      while (driver_.running() && std::chrono::steady_clock::now() < until) {
        try {
          client_.request(boost::beast::http::verb::get, "/status", std::nullopt, std::chrono::seconds(5));
          return;
        } catch (const WebDriverError&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      failures += "port " + std::to_string(port) + " ";
      driver_.stop();  // most likely the port was taken meanwhile: try another
    }
    throw std::runtime_error("WebKitWebDriver did not start (" + failures + "): " + log());
  }

  void start_session() {
    boost::json::array args;
    for (const auto& arg : options_.args) args.emplace_back(arg);
    boost::json::object browser{{"binary", options_.binary}, {"args", std::move(args)}};
    boost::json::object capabilities{
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", std::move(browser)}}}}}};
    boost::json::value answer;
    try {
      answer = client_.request(boost::beast::http::verb::post, "/session", boost::json::value(capabilities),
                               options_.start_deadline);
    } catch (const WebDriverError& error) {
      throw std::runtime_error(std::string("WebDriver session did not start: ") + error.what() + "\n" + log());
    }
    session_ = std::string(answer.at("sessionId").as_string());
    command(boost::beast::http::verb::post, "/timeouts", boost::json::object{{"script", 60000}});
  }

  boost::json::value command(boost::beast::http::verb verb, const std::string& path,
                             std::optional<boost::json::value> body = std::nullopt) {
    if (session_.empty()) throw WebDriverError("no session", path);
    return client_.request(verb, "/session/" + session_ + path, body);
  }

  static std::string element_id(const boost::json::value& element) {
    return std::string(element.at("element-6066-11e4-a52e-4f735466cecf").as_string());
  }

  void shutdown() {
    delete_session();
    driver_.stop();  // the driver's process group holds the program too
    xvfb_.stop();
  }

  WindowHarnessOptions options_;
  ChildProcess xvfb_;
  ChildProcess driver_;
  WebDriverClient client_;
  std::string display_;
  std::string session_;
  std::filesystem::path driver_log_;
};

}  // namespace orvalis::testing
