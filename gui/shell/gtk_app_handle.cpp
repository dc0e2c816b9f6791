#include "gtk_app_handle.hpp"

#include <boost/asio/this_coro.hpp>

#include "async/channel.hpp"

namespace orvalis_gui {

namespace {
constexpr const char* kNoWindow = "The window \"main\" does not exist (it was closed)";
}

GtkAppHandle::GtkAppHandle(std::shared_ptr<ShellCore> core, boost::asio::any_io_executor runtime)
    : core_(std::move(core)), runtime_(std::move(runtime)) {}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  core_->main_thread->post([core = core_, event = std::string(event), payload = std::move(payload_json)] {
    if (auto bridge = core->bridge.lock()) bridge->emit(event, payload);
  });
}

bool GtkAppHandle::has_main_window() { return core_->window_open.load(); }

void GtkAppHandle::set_title(std::string title) {
  core_->main_thread->post([core = core_, title = std::move(title)] {
    if (core->window != nullptr) gtk_window_set_title(core->window, title.c_str());
  });
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::with_window(
    std::function<void(GtkWindow*)> change) {
  // The outcome comes back on a one-place channel. Work the main thread drops unrun (its
  // loop is gone) drops the sending end with it, which ends the wait as well.
  auto [outcome_tx, outcome_rx] =
      orvalis::async::make_channel<std::optional<std::string>>(co_await boost::asio::this_coro::executor, 1);
  core_->main_thread->post([core = core_, change = std::move(change), outcome_tx = std::move(outcome_tx)]() mutable {
    std::optional<std::string> outcome;
    if (core->window == nullptr) {
      outcome = kNoWindow;
    } else {
      change(core->window);
    }
    (void)outcome_tx.try_send(std::move(outcome));
  });
  auto outcome = co_await outcome_rx.recv();
  if (!outcome) co_return kNoWindow;
  co_return std::move(*outcome);
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::set_always_on_top(bool enabled) {
  return with_window([enabled](GtkWindow* window) { gtk_window_set_keep_above(window, enabled); });
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::close_window() {
  // Like the user's close button: the window goes and the main loop ends.
  return with_window([](GtkWindow* window) { gtk_window_close(window); });
}

boost::asio::any_io_executor GtkAppHandle::executor() { return runtime_; }

}  // namespace orvalis_gui
