#include "gtk_app_handle.hpp"

namespace orvalis_gui {

namespace {
constexpr const char* kNoWindow = "The window \"main\" does not exist (it was closed)";
}

GtkAppHandle::GtkAppHandle(std::shared_ptr<ShellCore> core, boost::asio::any_io_executor runtime)
    : core_(std::move(core)), runtime_(std::move(runtime)) {}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  core_->main_thread->post([core = core_, event = std::string(event),
                            payload = std::move(payload_json)] {
    if (auto bridge = core->bridge.lock()) bridge->emit(event, payload);
  });
}

bool GtkAppHandle::has_main_window() { return core_->window_open.load(); }

std::optional<std::string> GtkAppHandle::with_window(std::function<void(GtkWindow*)> change) {
  return core_->main_thread->call(
      [core = core_, change = std::move(change)]() -> std::optional<std::string> {
        if (core->window == nullptr) return kNoWindow;
        change(core->window);
        return std::nullopt;
      },
      kNoWindow);
}

std::optional<std::string> GtkAppHandle::set_title(const std::string& title) {
  return with_window([title](GtkWindow* window) { gtk_window_set_title(window, title.c_str()); });
}

std::optional<std::string> GtkAppHandle::set_always_on_top(bool enabled) {
  return with_window([enabled](GtkWindow* window) { gtk_window_set_keep_above(window, enabled); });
}

std::optional<std::string> GtkAppHandle::close_window() {
  // Like the user's close button: the window goes and the main loop ends.
  return with_window([](GtkWindow* window) { gtk_window_close(window); });
}

boost::asio::any_io_executor GtkAppHandle::executor() { return runtime_; }

}  // namespace orvalis_gui
