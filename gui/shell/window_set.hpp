// The shell's open windows. Each has its GTK window, web view and script bridge, and the
// core its application handle holds; events of one window never reach another. The first
// web view is made on the context; every later one is related to a living view, so the
// pages of all windows share one web process. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.hpp"
#include "main_thread_queue.hpp"
#include "window_config.hpp"
#include "window_core.hpp"

namespace orvalis_gui {

class ScriptBridge;

struct WindowSetup {
  WebKitWebContext* context = nullptr;  // outlives the set
  WindowConfig window;
  std::string page_url;                 // what every window shows
  std::string_view bridge_script;       // stored in the program
  std::shared_ptr<MainThreadQueue> main_thread;
  boost::asio::any_io_executor runtime;  // handed on in the handles
  bool automation = false;              // views accept WebDriver automation
  std::function<void()> last_closed;    // runs when the last open window has gone
  std::function<void()> end_program;    // Ctrl+Q in any window: the program's orderly end
};

class WindowSet : public std::enable_shared_from_this<WindowSet> {
 public:
  explicit WindowSet(WindowSetup setup);
  ~WindowSet();  // closes the windows still open
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // Opens a window, runs `attach` with its handle and loads the page. With an `opener` the
  // window opens as large as it and offset from it. The error text when no window can be
  // made, or when setup.window.max_open are open already.
  std::optional<std::string> open(const WindowAttach& attach, GtkWindow* opener);

  // The most recently opened window still open; null when none is.
  GtkWindow* newest_window() const;

  // The view of the oldest window still open; null when none is.
  WebKitWebView* oldest_view() const;

  std::size_t open_count() const { return windows_.size(); }

  // Closes every window, newest first, as its close button would.
  void close_all();

 private:
  struct Window {
    std::shared_ptr<WindowCore> core;
    std::shared_ptr<ScriptBridge> bridge;
    WebKitWebView* view = nullptr;
    std::function<void()> closed;
  };

  WebKitWebView* create_view(WebKitUserContentManager* content);
  GtkWindow* create_window(WebKitWebView* view, const std::string& label);
  void place(GtkWindow* window, GtkWindow* opener) const;
  void window_destroyed(GtkWindow* window);
  void window_configured(GtkWindow* window);

  WindowSetup setup_;
  std::vector<std::unique_ptr<Window>> windows_;  // in the order they opened
  int opened_ = 0;
};

}  // namespace orvalis_gui
