// The window shell: one GTK 3 window with a WebKitGTK web view showing the page stored in
// the binary and a script bridge (window.__ORVALIS__.invoke / listen). All GTK and WebKit
// calls live behind this class. The async runtime on which the application's work runs is
// the caller's; the shell only hands its executor on in the application handle.
//
// Use from the program's main thread:
//
//   WebviewShell shell(config);
//   shell.set_invoke_handler(route);                // before build()
//   if (auto error = shell.build(setup, runtime)) { // no display, no window: error text
//     ... report "running the application failed: " + *error, exit non-zero
//   }
//   shell.run();                                    // returns once the window is closed
//
// Window operations called after the window is gone complete with an error text; emits are
// dropped.
//
// When the environment variable WEBKIT_INSPECTOR_SERVER is set (WebKitWebDriver sets it
// when it starts the program) the web view accepts WebDriver automation.
#pragma once

#include <boost/asio/any_io_executor.hpp>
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
  // application handle, whose executor() is `runtime`. Returns the error description when
  // the window cannot be made (for example without a display).
  std::optional<std::string> build(const std::function<void(AppHandlePtr)>& setup,
                                   boost::asio::any_io_executor runtime);

  // Runs the GTK main loop until the window is closed.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis_gui
