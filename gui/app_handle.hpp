// The seam between the host logic and the window shell. The host emits events, changes the
// window and spawns tasks only through the application handle, so every host behaviour runs
// headless against a recording implementation in tests; the shell hands the host each page
// call with a Reply to answer it.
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

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with its JSON payload text to every page listener. Thread-safe;
  // delivery happens on the GUI thread, in the order of the calls. Failures are ignored by
  // design.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Whether the window "main" is still open. Thread-safe.
  virtual bool has_main_window() = 0;

  // Retitles the window "main"; nothing happens when it is gone. Returns at once.
  virtual void set_title(std::string title) = 0;

  // Window operations on the window "main". Each completes with the shell's error
  // description on failure, once the GUI thread has carried it out; no runtime thread waits
  // for the GUI meanwhile.
  virtual boost::asio::awaitable<std::optional<std::string>> set_always_on_top(bool enabled) = 0;
  virtual boost::asio::awaitable<std::optional<std::string>> close_window() = 0;

  // The multi-threaded async runtime on which commands and background tasks run.
  virtual boost::asio::any_io_executor executor() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace orvalis_gui
