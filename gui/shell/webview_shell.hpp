// The window shell: one GTK 3 window with a WebKitGTK web view showing the page stored in
// the binary, a script bridge (window.__ORVALIS__.invoke / listen) and a multi-threaded
// async runtime. All GTK and WebKit calls live behind this class.
//
// Use from the program's main thread:
//
//   WebviewShell shell(config);
//   shell.set_invoke_handler(route);          // before build()
//   if (auto error = shell.build(setup)) {    // no display, no window: error text
//     ... report "running the application failed: " + *error, exit non-zero
//   }
//   shell.run();                              // returns once the window is closed
//   ... flush the logs, then end the process at once (std::_Exit / std::quick_exit)
//
// After run() returns the runtime threads are still running whatever tasks they hold (relay
// loops, forwarding tasks). They are not joined: the process must end right away rather than
// destroy the shell, which would wait for them. Window operations called after the window is
// gone return an error text; emits are dropped.
//
// When the environment variable WEBKIT_INSPECTOR_SERVER is set (WebKitWebDriver sets it
// when it starts the program) the web view accepts WebDriver automation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "page_assets.hpp"

namespace orvalis_gui {

struct WindowConfig {
  std::string label = "main";
  std::string title = "qmL2";
  int width = 760;
  int height = 450;
  int min_width = 500;
  int min_height = 300;
};

struct ShellConfig {
  std::string app_id = "com.quillmere.orvalis";
  WindowConfig window;
  std::string csp = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  std::string entry = "index.html";
  std::span<const PageFile> page;
};

// Completes one page call: ok with the JSON text of the result, or not ok with the error
// text that becomes the rejection value. May be called from any thread, exactly once; a
// Reply dropped without being called rejects the call.
using Reply = std::function<void(bool ok, std::string body)>;

// Receives every page call: command name, JSON text of the argument object ("{}" when the
// page gave none), reply. Called on the GTK main thread; must not block.
using InvokeHandler = std::function<void(std::string command, std::string args_json, Reply reply)>;

class WebviewShell {
 public:
  // The shell's name for the start-up line, e.g. "WebKitGTK 2.50.6".
  static std::string shell_name();

  explicit WebviewShell(ShellConfig config);
  ~WebviewShell();
  WebviewShell(const WebviewShell&) = delete;
  WebviewShell& operator=(const WebviewShell&) = delete;

  void set_invoke_handler(InvokeHandler handler);

  // Creates the window and the web view, then runs `setup` on the main thread with the
  // application handle. Returns the error description when the window cannot be made
  // (for example without a display).
  std::optional<std::string> build(const std::function<void(AppHandlePtr)>& setup);

  // Runs the GTK main loop until the window is closed.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis_gui
