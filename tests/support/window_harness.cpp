/*
 * Drives a windowed program through WebKitWebDriver on an X display of its own. Construction
 * starts Xvfb, then the driver on that display, then a session in which the driver launches the
 * program; shutdown() undoes this in reverse, also when construction fails. The methods that act
 * on the page go through command(), which puts the session's path in front and throws
 * WebDriverError when there is no session or the request fails. The waits for a condition or for
 * windows poll, and take such errors as "not yet".
 */
#include "window_harness.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "x11_windows.hpp"
#include "xvfb_display.hpp"

namespace orvalis::testing {
namespace {

namespace http = boost::beast::http;

// Binds to port 0 to learn a port the system considers free, then closes the socket. Nothing
// reserves the port after that, so another process can take it first; start_driver() then tries
// again with a new one.
unsigned short free_port() {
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

// WebDriver returns an element as an object with this one fixed key; its value is the id used in
// the /element/ paths.
std::string element_id(const boost::json::value& element) {
  return std::string(element.at("element-6066-11e4-a52e-4f735466cecf").as_string());
}

}  // namespace

WindowHarness::WindowHarness(WindowHarnessOptions options) : options_(std::move(options)) {
  try {
    start();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so whatever was already
    // started is stopped here.
    shutdown();
    throw;
  }
}

WindowHarness::~WindowHarness() { shutdown(); }

std::filesystem::path WindowHarness::artifacts_dir() {
  if (const char* dir = std::getenv("ORVALIS_TEST_ARTIFACTS"); dir && *dir) return dir;
  return ORVALIS_TEST_ARTIFACTS_DIR;
}

boost::json::value WindowHarness::execute(std::string_view script, boost::json::array args) {
  return command(http::verb::post, "/execute/sync",
                 boost::json::object{{"script", script}, {"args", std::move(args)}});
}

// The driver adds a callback after args as the last argument; the call ends when the script calls
// it, and what it passes is the result.
boost::json::value WindowHarness::execute_async(std::string_view script, boost::json::array args) {
  return command(http::verb::post, "/execute/async",
                 boost::json::object{{"script", script}, {"args", std::move(args)}});
}

// Both outcomes of the promise go through done(), here arguments[2], so a rejected command comes
// back with ok false and not as a WebDriverError. undefined has no JSON form, so null is sent in
// its place.
InvokeResult WindowHarness::invoke(std::string_view command_name, boost::json::value args) {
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

// The script returns null and not the promise, because the driver would wait for a returned
// promise. Errors of the request itself are ignored, as when the command ends the program before
// the answer.
void WindowHarness::invoke_without_waiting(std::string_view command_name, boost::json::value args) {
  try {
    execute("window.__ORVALIS__.invoke(arguments[0], arguments[1]); return null;",
            boost::json::array{command_name, std::move(args)});
  } catch (const WebDriverError&) {
  }
}

// The condition is a JavaScript expression placed inside return !!(...), so any truthy value
// counts but a trailing semicolon is a syntax error. Script errors are caught and retried, so a
// mistyped condition shows up only as false after the deadline.
bool WindowHarness::wait_until(std::string_view condition, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  const std::string script = "return !!(" + std::string(condition) + ");";
  while (true) {
    try {
      if (execute(script).as_bool()) return true;
    } catch (const WebDriverError&) {
      // The page may be between documents; try again.
    }
    // Checked after a try, so a zero deadline still gives one; a slow request can carry the wait
    // past the deadline.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string WindowHarness::title() { return std::string(command(http::verb::get, "/title").as_string()); }

namespace {

std::vector<std::string> handle_list(const boost::json::value& answer) {
  std::vector<std::string> handles;
  for (const auto& handle : answer.as_array()) handles.emplace_back(handle.as_string());
  return handles;
}

}  // namespace

std::vector<std::string> WindowHarness::window_handles() {
  return handle_list(command(http::verb::get, "/window/handles"));
}

std::string WindowHarness::window_handle() { return std::string(command(http::verb::get, "/window").as_string()); }

void WindowHarness::switch_to_window(const std::string& handle) {
  command(http::verb::post, "/window", boost::json::object{{"handle", handle}});
}

// The answer lists the windows that remain. The session still points at the closed one, so
// switch_to_window() must come before further page commands.
std::vector<std::string> WindowHarness::close_window() { return handle_list(command(http::verb::delete_, "/window")); }

std::optional<std::vector<std::string>> WindowHarness::wait_for_windows(std::size_t count,
                                                                         std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    try {
      auto handles = window_handles();
      if (handles.size() == count) return handles;
    } catch (const WebDriverError&) {
      // A window on its way in or out; ask again.
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string WindowHarness::find_element(std::string_view css) {
  return element_id(command(http::verb::post, "/element",
                            boost::json::object{{"using", "css selector"}, {"value", css}}));
}

std::vector<std::string> WindowHarness::find_elements(std::string_view css) {
  const boost::json::value found =
      command(http::verb::post, "/elements", boost::json::object{{"using", "css selector"}, {"value", css}});
  std::vector<std::string> ids;
  for (const auto& element : found.as_array()) ids.push_back(element_id(element));
  return ids;
}

void WindowHarness::click(const std::string& element) {
  command(http::verb::post, "/element/" + element + "/click", boost::json::object{});
}

void WindowHarness::send_keys(const std::string& element, std::string_view text) {
  command(http::verb::post, "/element/" + element + "/value", boost::json::object{{"text", text}});
}

std::string WindowHarness::element_text(const std::string& element) {
  return std::string(command(http::verb::get, "/element/" + element + "/text").as_string());
}

// Presses the keys in order and releases them in reverse, so modifiers are held around the rest:
// Control and a become Control down, a down, a up, Control up.
void WindowHarness::press_keys(const std::vector<std::string>& chord) {
  boost::json::array steps;
  for (const auto& key : chord) steps.push_back({{"type", "keyDown"}, {"value", key}});
  for (auto key = chord.rbegin(); key != chord.rend(); ++key) {
    steps.push_back({{"type", "keyUp"}, {"value", *key}});
  }
  perform_actions(boost::json::array{{{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(steps)}}});
}

void WindowHarness::perform_actions(boost::json::array actions) {
  command(http::verb::post, "/actions", boost::json::object{{"actions", std::move(actions)}});
}

void WindowHarness::release_actions() { command(http::verb::delete_, "/actions"); }

void WindowHarness::move_pointer(int x, int y) {
  perform_actions(boost::json::array{{{"type", "pointer"},
                                      {"id", "mouse"},
                                      {"parameters", {{"pointerType", "mouse"}}},
                                      {"actions", boost::json::array{{{"type", "pointerMove"},
                                                                      {"duration", 0},
                                                                      {"origin", "viewport"},
                                                                      {"x", x},
                                                                      {"y", y}}}}}});
}

std::filesystem::path WindowHarness::screenshot(std::string_view name) {
  const auto dir = artifacts_dir();
  std::filesystem::create_directories(dir);
  const auto path = dir / (std::string(name) + ".png");
  x11_capture_png(display_, path);
  return path;
}

std::optional<pid_t> WindowHarness::app_pid() {
  if (!driver_.running()) return std::nullopt;
  for (pid_t pid : child_pids(driver_.pid())) {
    // Compares the files and not their paths, so the program is found even when options_.binary is
    // a link or a relative path; other children of the driver are passed over.
    if (std::filesystem::equivalent(std::filesystem::path("/proc") / std::to_string(pid) / "exe",
                                    options_.binary)) {
      return pid;
    }
  }
  return std::nullopt;
}

bool WindowHarness::wait_for_exit(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void WindowHarness::delete_session() {
  if (session_.empty()) return;
  const std::string path = "/session/" + session_;
  // Cleared before the request, so a second call does nothing and command() refuses further work
  // even when the request fails.
  session_.clear();
  try {
    // 20 seconds instead of the default 120, so a hung driver does not hold up the teardown for
    // long.
    client_.request(http::verb::delete_, path, std::nullopt, std::chrono::seconds(20));
  } catch (const WebDriverError&) {
    // The program may already be gone.
  }
}

void WindowHarness::start() {
  std::filesystem::create_directories(options_.home);
  const auto logs = artifacts_dir();
  std::filesystem::create_directories(logs);
  driver_log_ = logs / (options_.name + ".log");
  const auto xvfb_log = logs / (options_.name + "-xvfb.log");
  // Emptied so that nothing is left from an earlier run under the same name; start_session()
  // searches the driver's log for a message.
  std::ofstream(driver_log_, std::ios::trunc).flush();
  std::ofstream(xvfb_log, std::ios::trunc).flush();
  start_xvfb(xvfb_log);
  start_driver();
  start_session();
}

void WindowHarness::start_xvfb(const std::filesystem::path& log) {
  // The qualified name is needed: inside the class, start_xvfb alone names this method.
  display_ = orvalis::testing::start_xvfb(xvfb_, log, options_.start_deadline);
}

// Makes up to five attempts, each on a new port and with its own start_deadline. The driver counts
// as started once /status answers; the inner loop ends early when the process exits, so the next
// port is tried at once.
void WindowHarness::start_driver() {
  std::string failures;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const unsigned short port = free_port();
    ChildOptions driver;
    driver.argv = {"WebKitWebDriver", "--port=" + std::to_string(port)};
    driver.log = driver_log_;
    // WebKitWebDriver hands its environment to the program it starts.
    // No session bus unless a test brings its own: the program under test neither reaches
    // the desktop's notifications nor answers another viewer's window requests.
    driver.set_env = {{"DISPLAY", display_},
                      {"HOME", options_.home.string()},
                      {"GDK_BACKEND", "x11"},
                      {"NO_AT_BRIDGE", "1"},
                      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    // Applied after the defaults, so a test can replace any of them, such as the session bus
    // address.
    for (const auto& [name, value] : options_.env) driver.set_env[name] = value;
    driver.unset_env = {"WAYLAND_DISPLAY"};
    driver_.start(driver);
    client_ = WebDriverClient(port);
    const auto until = std::chrono::steady_clock::now() + options_.start_deadline;
    while (driver_.running() && std::chrono::steady_clock::now() < until) {
      try {
        client_.request(http::verb::get, "/status", std::nullopt, std::chrono::seconds(5));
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

void WindowHarness::start_session() {
  boost::json::array args;
  for (const auto& arg : options_.args) args.emplace_back(arg);
  boost::json::object browser{{"binary", options_.binary}, {"args", std::move(args)}};
  const boost::json::value capabilities(boost::json::object{
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", std::move(browser)}}}}}});
  // The driver chooses the port of the program's remote inspector before the program binds
  // it, so a test starting beside it may take it first: the program then says so and the
  // session never starts. Seen in the log, that start is given up and tried again afresh.
  constexpr std::string_view kPortTaken = "Failed to start remote inspector server";
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The request blocks until the session is up or fails, so it runs on its own thread while this
    // one watches the log. The captured reference stays valid because the request is waited for
    // before capabilities goes out of scope.
    auto answer = std::async(std::launch::async, [this, &capabilities] {
      return client_.request(http::verb::post, "/session", capabilities, options_.start_deadline);
    });
    bool port_taken = false;
    while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (!port_taken && log().find(kPortTaken) != std::string::npos) {
        port_taken = true;
        driver_.stop();  // the request fails at once
      }
    }
    try {
      const boost::json::value started = answer.get();
      session_ = std::string(started.at("sessionId").as_string());
      // Scripts get 60000 ms, half the client's default deadline of 120 seconds, so a stuck script
      // ends in the driver's own error before the request times out.
      command(http::verb::post, "/timeouts", boost::json::object{{"script", 60000}});
      return;
    } catch (const WebDriverError& error) {
      if (!port_taken) throw std::runtime_error(std::string("WebDriver session did not start: ") + error.what() + "\n" + log());
      failures += error.what();
      failures += "\n";
    }
    // Otherwise the next attempt would find the old message and stop its driver at the first
    // check.
    std::ofstream(driver_log_, std::ios::trunc).flush();
    start_driver();
  }
  throw std::runtime_error("WebDriver session did not start: the inspector's port was taken each time\n" + failures);
}

boost::json::value WindowHarness::command(http::verb verb, const std::string& path,
                                          std::optional<boost::json::value> body) {
  // The path serves as the message: asking for the title without a session gives "no session:
  // /title".
  if (session_.empty()) throw WebDriverError("no session", path);
  return client_.request(verb, "/session/" + session_ + path, body);
}

// Deleting the session needs a running driver, so it comes first; the display goes last because
// the driver and the program use it.
void WindowHarness::shutdown() {
  delete_session();
  driver_.stop();  // the driver's process group holds the program too
  xvfb_.stop();
}

}  // namespace orvalis::testing
