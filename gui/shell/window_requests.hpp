// Lets a second launch of the program hand its window to the one already running (the
// desktop entry's "New Window"). The running program owns a name on the session bus, its
// application id, and answers one method there: OpenWindow(symbol) -> opened. A second
// launch asks it with request_window and starts on its own when nobody took the request.
// Without a session bus neither side does anything; no bus is ever started for this.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvalis_gui {

class WindowRequests {
 public:
  // Longer symbols are refused before the handler sees them.
  static constexpr std::size_t kMaxSymbolBytes = 64;

  // Opens a window for a request; whether it did. `symbol` comes from another program: any
  // UTF-8 text of at most kMaxSymbolBytes, "" for none. Runs on the thread whose
  // thread-default main context was current when serving began (the GTK main thread).
  using Handler = std::function<bool(const std::string& symbol)>;

  // Starts serving at once: connects to the session bus, exports the method and asks for
  // the name, queued behind a program that owns it already (and taking it over when that
  // one ends). Returns without waiting for the bus.
  WindowRequests(std::string app_id, Handler handler);
  ~WindowRequests();  // gives the name up
  WindowRequests(const WindowRequests&) = delete;
  WindowRequests& operator=(const WindowRequests&) = delete;

  // Whether this program owns the name now. Thread-safe.
  bool owns_name() const;

  // Asks the program owning the name `app_id` for a window on `symbol`. True when it opened
  // one; false without a session bus, without an owner, when it refused, or when it gave no
  // answer within `deadline`.
  static bool request_window(const std::string& app_id, const std::string& symbol,
                             std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvalis_gui
