// Lets a second launch of the program hand its window to the one already running (the
// desktop entry's "New Window"). The running program owns a name on the session bus, its
// application id, and answers one method there: OpenWindow(symbol) -> opened, or an error
// naming why not. A second launch asks it with request_window and starts on its own when
// nobody answered.
// Without a session bus neither side does anything; no bus is ever started for this.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalis_gui {

class WindowRequests {
 public:
  // Requests beyond these are refused before the handler sees them: at most kBurst at once,
  // then kPerSecond a second. A window costs far more than a request; a program calling in
  // a loop must not open a window per call.
  static constexpr double kBurst = 4;
  static constexpr double kPerSecond = 2;

  // Opens a window for a request: none when it did, else why not (the caller hears it).
  // `symbol` comes from another program and has passed the viewer's symbol check, trimmed
  // and upper-cased ("" for none). Runs on the thread whose thread-default main context was
  // current when serving began (the GTK main thread).
  using Handler = std::function<std::optional<std::string>(const std::string& symbol)>;

  // Starts serving at once: connects to the session bus, exports the method and asks for
  // the name, queued behind a program that owns it already (and taking it over when that
  // one ends). Returns without waiting for the bus. Every refusal is logged (those of a
  // flood of requests once per flood).
  WindowRequests(std::string app_id, Handler handler);
  ~WindowRequests();  // gives the name up
  WindowRequests(const WindowRequests&) = delete;
  WindowRequests& operator=(const WindowRequests&) = delete;

  // Whether this program owns the name now. Thread-safe.
  bool owns_name() const;

  // How a request went: the window opened; the program owning the name refused it (or the
  // symbol was refused before asking), saying why; or nobody answered (no session bus, no
  // owner, no answer within the deadline).
  struct Answer {
    enum class Outcome { Opened, Refused, Unanswered };
    Outcome outcome = Outcome::Unanswered;
    std::string reason;  // of a refusal; printable
  };

  // Asks the program owning the name `app_id` for a window on `symbol`.
  static Answer request_window(const std::string& app_id, const std::string& symbol,
                               std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvalis_gui
