// The application handle of the GTK shell. Every call may come from any thread: events and
// window operations are carried to the main thread; a window operation's caller is resumed
// with its outcome once the main thread has carried it out, without a thread waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "app_handle.hpp"
#include "shell_core.hpp"

namespace orvalis_gui {

class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(std::shared_ptr<ShellCore> core, boost::asio::any_io_executor runtime);

  void emit(std::string_view event, std::string payload_json) override;
  bool has_main_window() override;
  void set_title(std::string title) override;
  boost::asio::awaitable<std::optional<std::string>> set_always_on_top(bool enabled) override;
  boost::asio::awaitable<std::optional<std::string>> close_window() override;
  boost::asio::any_io_executor executor() override;

 private:
  // Runs `change` with the window on the main thread; an error text when there is none.
  boost::asio::awaitable<std::optional<std::string>> with_window(std::function<void(GtkWindow*)> change);

  std::shared_ptr<ShellCore> core_;
  boost::asio::any_io_executor runtime_;
};

}  // namespace orvalis_gui
