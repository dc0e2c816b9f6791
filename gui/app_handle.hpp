// The narrow interface between the host logic and the window shell. The host emits events,
// changes the window and spawns tasks only through it, so every host behaviour runs
// headless against a recording implementation in tests.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis_gui {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with its JSON payload text to every page listener. Thread-safe;
  // delivery happens on the GUI thread. Failures are ignored by design.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Window operations on the window "main". Each returns the shell's error description
  // on failure. Thread-safe; they wait for the GUI thread to carry them out.
  virtual bool has_main_window() = 0;
  virtual std::optional<std::string> set_title(const std::string& title) = 0;
  virtual std::optional<std::string> set_always_on_top(bool enabled) = 0;
  virtual std::optional<std::string> close_window() = 0;

  // The multi-threaded async runtime on which commands and background tasks run.
  virtual boost::asio::any_io_executor executor() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace orvalis_gui
