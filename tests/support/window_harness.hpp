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

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "webdriver_client.hpp"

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
  explicit WindowHarness(WindowHarnessOptions options);
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;
  ~WindowHarness();

  // Where screenshots go: $ORVALIS_TEST_ARTIFACTS, else the build's test-artifacts folder.
  static std::filesystem::path artifacts_dir();

  const std::string& display() const { return display_; }
  const std::string& session_id() const { return session_; }

  // Runs `script` as a function body in the page (arguments[i] are `args`); its return value.
  boost::json::value execute(std::string_view script, boost::json::array args = {});

  // Like execute, but the script ends by calling arguments[arguments.length - 1](value).
  boost::json::value execute_async(std::string_view script, boost::json::array args = {});

  // Calls a host command through the page's bridge and waits for the promise to settle.
  InvokeResult invoke(std::string_view command_name, boost::json::value args = boost::json::object{});

  // Starts a host command without waiting for it, for commands that end the page (close_window):
  // the driver may answer with an error when the window goes away first, which is ignored.
  void invoke_without_waiting(std::string_view command_name,
                              boost::json::value args = boost::json::object{});

  // Polls the JavaScript expression `condition` until it is truthy; false at the deadline.
  bool wait_until(std::string_view condition,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30));

  std::string title();

  // The program's windows as WebDriver sees them: each web view is a window with a handle,
  // those the program opens itself included. Commands go to the current window, the first
  // one until switch_to_window picks another.
  std::vector<std::string> window_handles();
  std::string window_handle();
  void switch_to_window(const std::string& handle);
  // Closes the current window as its page closing would; the handles of those left.
  std::vector<std::string> close_window();
  // Waits until the program has `count` windows; their handles, or nothing at the deadline.
  std::optional<std::vector<std::string>> wait_for_windows(
      std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // The element found by CSS selector (WebDriver element id); throws when there is none.
  std::string find_element(std::string_view css);
  std::vector<std::string> find_elements(std::string_view css);
  void click(const std::string& element);
  void send_keys(const std::string& element, std::string_view text);
  std::string element_text(const std::string& element);

  // Presses `chord` in order and releases it in reverse, e.g. {keys::kControl, "w"}.
  void press_keys(const std::vector<std::string>& chord);
  void perform_actions(boost::json::array actions);
  void release_actions();
  // Moves the mouse pointer to (x, y) of the viewport, in CSS pixels.
  void move_pointer(int x, int y);

  // Saves a screenshot of the window as artifacts_dir()/<name>.png and returns its path.
  // Taken from the X server rather than through WebDriver, whose screenshots wait for a
  // composited frame that a web view painting without compositing never produces.
  std::filesystem::path screenshot(std::string_view name);

  // The program's process id while it runs (a child of the driver).
  std::optional<pid_t> app_pid();

  // Waits until the program `pid` has ended.
  static bool wait_for_exit(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // What the driver and the program wrote to stdout and stderr so far (artifacts_dir()/<name>.log).
  std::string log() const { return read_text_file(driver_log_); }

  // Ends the session (the driver closes the program). Safe to call twice.
  void delete_session();

 private:
  void start();
  void start_xvfb(const std::filesystem::path& log);
  void start_driver();
  void start_session();
  boost::json::value command(boost::beast::http::verb verb, const std::string& path,
                             std::optional<boost::json::value> body = std::nullopt);
  void shutdown();

  WindowHarnessOptions options_;
  ChildProcess xvfb_;
  ChildProcess driver_;
  WebDriverClient client_;
  std::string display_;
  std::string session_;
  std::filesystem::path driver_log_;
};

}  // namespace orvalis::testing
