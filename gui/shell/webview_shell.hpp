// The window shell: GTK 3 windows, each with a WebKitGTK web view showing the page stored in
// the binary and a script bridge (window.__ORVALIS__.invoke / listen). All GTK and WebKit
// calls live behind this class. The async runtime on which the application's work runs is
// the caller's; the shell only hands its executor on in the application handles.
//
// Use from the program's main thread:
//
//   WebviewShell shell(config);
//   if (auto error = shell.build(attach_first, runtime)) { // no display, no window: error text
//     ... report "running the application failed: " + *error, exit non-zero
//   }
//   shell.run();                                           // returns once the last window closed
//
// Each window has its own application handle (given to the WindowAttach that set it up);
// more windows open through a handle's open_window, or open_window here. The pages of all
// windows run in one web process. Window operations called after their window is gone
// complete with an error text; emits are dropped.
//
// When the environment variable WEBKIT_INSPECTOR_SERVER is set (WebKitWebDriver sets it
// when it starts the program) the web views accept WebDriver automation.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app_handle.hpp"
#include "page_assets.hpp"
#include "window_config.hpp"

namespace orvalis_gui {

struct ShellConfig {
  std::string app_id = "com.quillmere.orvalis";
  WindowConfig window;
  std::string csp = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  std::string entry = "index.html";
  std::span<const PageFile> page;
  // Runs on the main thread as the program ends all at once (Ctrl+Q, a signal to end),
  // before its windows close.
  std::function<void()> ending;
};

class WebviewShell {
 public:
  // The shell's name for the start-up line, e.g. "WebKitGTK 2.50.6".
  static std::string shell_name();

  explicit WebviewShell(ShellConfig config);
  ~WebviewShell();
  WebviewShell(const WebviewShell&) = delete;
  WebviewShell& operator=(const WebviewShell&) = delete;

  // Creates the first window (labelled config.window.label) and runs `attach` on the main
  // thread with its application handle, whose executor() is `runtime`. Returns the error
  // description when the window cannot be made (for example without a display).
  std::optional<std::string> build(WindowAttach attach, boost::asio::any_io_executor runtime);

  // Opens another window beside the newest one still open, as AppHandle::open_window does.
  // Main thread only; the error text when no window can be made.
  std::optional<std::string> open_window(WindowAttach attach);

  // Runs the GTK main loop until the last window is closed.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis_gui
