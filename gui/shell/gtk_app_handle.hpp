// The application handle of one window of the GTK shell. Every call may come from any
// thread: events and window operations are carried to the main thread; a window
// operation's caller is resumed with its outcome once the main thread has carried it out,
// without a thread waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "app_handle.hpp"
#include "window_core.hpp"

namespace orvalis_gui {

class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(std::shared_ptr<WindowCore> core, boost::asio::any_io_executor runtime);

  void emit(std::string_view event, std::string payload_json) override;
  bool window_open() override;
  void set_title(std::string title) override;
  boost::asio::awaitable<std::optional<std::string>> set_always_on_top(bool enabled) override;
  boost::asio::awaitable<std::optional<std::string>> close_window() override;
  boost::asio::awaitable<std::optional<std::string>> open_window(WindowAttach attach) override;
  std::optional<WindowGeometry> geometry() override;
  void set_geometry(WindowGeometry geometry) override;
  void set_zoom(double zoom) override;
  boost::asio::awaitable<SaveChoice> choose_save_path(std::string title, std::string suggested_name) override;
  boost::asio::any_io_executor executor() override;

 private:
  // Runs `operation` on the main thread while the window is open; its outcome, or the
  // error text of a window that is gone.
  boost::asio::awaitable<std::optional<std::string>> with_window(
      std::function<std::optional<std::string>(WindowCore&)> operation);

  std::shared_ptr<WindowCore> core_;
  boost::asio::any_io_executor runtime_;
};

}  // namespace orvalis_gui
