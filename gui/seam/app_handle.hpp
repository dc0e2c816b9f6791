// The seam between the host logic and the window shell. The host emits events to a window
// and changes it only through the window's application handle, and starts a window's
// session on the runtime the handle names, so every host behaviour runs headless against a
// recording implementation in tests; the shell hands the host each page call with a Reply
// to answer it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis_gui {

// Completes one page call: ok with the JSON text of the result, or not ok with the error
// text that becomes the rejection value. May be called from any thread, exactly once; a
// Reply dropped without being called rejects the call.
using Reply = std::function<void(bool ok, std::string body)>;

// Receives every page call of a window: command name, JSON text of the argument object
// ("{}" when the page gave none), reply. Called on the GTK main thread; must not block.
using InvokeHandler = std::function<void(std::string command, std::string args_json, Reply reply)>;

// Where a window is and how large: the position only where the display server tells it
// (X11; a Wayland client never learns where its window is).
struct WindowGeometry {
  std::optional<int> x;
  std::optional<int> y;
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class AppHandle;
using AppHandlePtr = std::shared_ptr<AppHandle>;

// What the host gives a window the shell has made: who answers its page's calls, and what
// to do once the window is gone (called once, on the GUI thread, after its last page call).
struct WindowHooks {
  InvokeHandler invoke;
  std::function<void()> closed;
};

// Called on the GUI thread with the handle of a window just made, before its page loads;
// must not block.
using WindowAttach = std::function<WindowHooks(AppHandlePtr)>;

// What the trader answered in a save dialog: the path chosen, or none when the dialog was
// cancelled; or, when no dialog could be shown or the window went meanwhile, why.
struct SaveChoice {
  std::optional<std::string> path;
  std::optional<std::string> error;
};

// The handle of one window of the shell. Every handle acts on its own window only: its
// events reach only its page, and its window operations change only it. The shell makes it
// for the window's WindowAttach; whoever acts on the window (its session, the connection's
// tasks, a replay) shares it, and it outlives the window: its events then go nowhere and its
// window operations fail.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with its JSON payload text to every page listener. Thread-safe;
  // delivery happens on the GUI thread, in the order of the calls. Failures are ignored by
  // design.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Whether this window is still open. Thread-safe.
  virtual bool window_open() = 0;

  // Retitles this window; nothing happens when it is gone. Returns at once.
  virtual void set_title(std::string title) = 0;

  // Window operations on this window. Each completes with the shell's error description on
  // failure, once the GUI thread has carried it out; no runtime thread waits for the GUI
  // meanwhile. Closing the last window ends the shell's run.
  virtual boost::asio::awaitable<std::optional<std::string>> set_always_on_top(bool enabled) = 0;
  virtual boost::asio::awaitable<std::optional<std::string>> close_window() = 0;

  // Opens another window showing the page, offset from this one and with a label of its
  // own; `attach` runs on the GUI thread with the new window's handle. Completes once the
  // window is made, or with the error text when none can be (this window is gone, the shell
  // has stopped).
  virtual boost::asio::awaitable<std::optional<std::string>> open_window(WindowAttach attach) = 0;

  // The window's last known place and size (kept after it is gone); none before the shell
  // has learned it. Thread-safe.
  virtual std::optional<WindowGeometry> geometry() { return std::nullopt; }
  // Moves (where the display server lets a client) and resizes this window; returns at once.
  virtual void set_geometry(WindowGeometry) {}
  // Zooms the whole page of this window (1.0: as designed); returns at once.
  virtual void set_zoom(double) {}

  // Asks the trader for a file to write, in the desktop's save dialog over this window
  // (`title`; `suggested_name` filled in; a file that exists is written over only once the
  // trader agrees). Completes when the trader has answered, or with the error when the
  // window is gone or shows a save dialog already. A dialog stays open as long as the
  // trader likes: whoever waits for it must not hold up the window's other work (no
  // session job waits for it).
  virtual boost::asio::awaitable<SaveChoice> choose_save_path(std::string title, std::string suggested_name) = 0;

  // The runtime (one thread) on which the window's session, its commands and its
  // connection's tasks run.
  virtual boost::asio::any_io_executor executor() = 0;
};

}  // namespace orvalis_gui
