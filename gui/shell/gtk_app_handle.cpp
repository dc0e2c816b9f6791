/*
 * Carries calls on a window's handle over to the GTK main thread, where the window pointer is read
 * and used. Each job holds a share of the window's core, so it can run after the window has gone
 * and finds a null pointer then. Simple changes are posted and forgotten, while operations with an
 * outcome send it back through a channel to the awaiting coroutine. Whether the window is open and
 * its last geometry are read from the core directly, without a job.
 */
#include "gtk_app_handle.hpp"

#include <webkit2/webkit2.h>

#include <boost/asio/this_coro.hpp>

#include "async/channel.hpp"
#include "save_dialog.hpp"
#include "window_set.hpp"

namespace orvalis_gui {

namespace {

std::string no_window(const WindowCore& core) {
  return "The window \"" + core.label + "\" does not exist (it was closed)";
}

}  // namespace

GtkAppHandle::GtkAppHandle(std::shared_ptr<WindowCore> core, boost::asio::any_io_executor runtime)
    : core_(std::move(core)), runtime_(std::move(runtime)) {}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  // The event name is copied because the caller's view may be gone by the time the job runs.
  core_->main_thread->post([core = core_, event = std::string(event), payload = std::move(payload_json)] {
    if (auto bridge = core->bridge.lock()) bridge->emit(event, payload);
  });
}

bool GtkAppHandle::window_open() { return core_->window_open.load(); }

void GtkAppHandle::set_title(std::string title) {
  core_->main_thread->post([core = core_, title = std::move(title)] {
    if (core->window != nullptr) gtk_window_set_title(core->window, title.c_str());
  });
}

// Two layers of optional meet here: an empty receive means the job never ran, while a received
// empty value means success and a received text is the error. Nothing is posted until the returned
// awaitable is awaited.
boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::with_window(
    std::function<std::optional<std::string>(WindowCore&)> operation) {
  // The outcome comes back on a one-place channel. Work the main thread drops unrun (its
  // loop is gone) drops the sending end with it, which ends the wait as well.
  auto [outcome_tx, outcome_rx] =
      orvalis::async::make_channel<std::optional<std::string>>(co_await boost::asio::this_coro::executor, 1);
  core_->main_thread->post(
      [core = core_, operation = std::move(operation), outcome_tx = std::move(outcome_tx)]() mutable {
        (void)outcome_tx.try_send(core->window == nullptr ? no_window(*core) : operation(*core));
      });
  // This suspends the coroutine without blocking its thread. The handle must outlive the wait,
  // since its core is read again below.
  auto outcome = co_await outcome_rx.recv();
  if (!outcome) co_return no_window(*core_);
  co_return std::move(*outcome);
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::set_always_on_top(bool enabled) {
  return with_window([enabled](WindowCore& core) -> std::optional<std::string> {
    gtk_window_set_keep_above(core.window, enabled);
    return std::nullopt;
  });
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::close_window() {
  // Like the user's close button: this window goes; the last one ends the main loop.
  return with_window([](WindowCore& core) -> std::optional<std::string> {
    // GTK is only asked to close here, so success means the request was made.
    gtk_window_close(core.window);
    return std::nullopt;
  });
}

boost::asio::awaitable<std::optional<std::string>> GtkAppHandle::open_window(WindowAttach attach) {
  return with_window([attach = std::move(attach)](WindowCore& core) -> std::optional<std::string> {
    auto windows = core.windows.lock();
    if (!windows) return "The windows are closing";
    return windows->open(attach, core.window);
  });
}

boost::asio::awaitable<SaveChoice> GtkAppHandle::choose_save_path(std::string title, std::string suggested_name) {
  // As with_window, but the answer comes once the trader has given it: the sending end
  // waits in the dialog's answer, and goes uncalled with a window closed meanwhile.
  auto [choice_tx, choice_rx] =
      orvalis::async::make_channel<SaveChoice>(co_await boost::asio::this_coro::executor, 1);
  core_->main_thread->post([core = core_, title = std::move(title), name = std::move(suggested_name),
                            choice_tx = std::move(choice_tx)]() mutable {
    if (core->window == nullptr) {
      (void)choice_tx.try_send(SaveChoice{.path = std::nullopt, .error = no_window(*core)});
      return;
    }
    // The flag is read and changed only on the main thread, so it needs no lock.
    if (core->save_dialog_open) {
      (void)choice_tx.try_send(SaveChoice{.path = std::nullopt, .error = "A save dialog is open already"});
      return;
    }
    core->save_dialog_open = true;
    // Sharing the sender keeps the callback below copyable, with every copy using the same sending
    // end; the wait ends unanswered only when the last copy is dropped.
    auto answer = std::make_shared<orvalis::async::Sender<SaveChoice>>(std::move(choice_tx));
    show_save_dialog(core->window, title, name, [core, answer](std::optional<std::string> path) {
      // Cleared before the answer is sent, so a caller that asks again at once is not refused. A
      // cancelled dialog gives neither path nor error.
      core->save_dialog_open = false;
      (void)answer->try_send(SaveChoice{.path = std::move(path), .error = std::nullopt});
    });
  });
  auto choice = co_await choice_rx.recv();
  if (!choice) co_return SaveChoice{.path = std::nullopt, .error = no_window(*core_)};
  co_return std::move(*choice);
}

std::optional<WindowGeometry> GtkAppHandle::geometry() { return core_->last_geometry(); }

void GtkAppHandle::set_geometry(WindowGeometry geometry) {
  core_->main_thread->post([core = core_, geometry] {
    if (core->window == nullptr) return;
    // Size and position are applied independently, each only when complete: 800 by 600 with x 100
    // but no y resizes without moving, and a width of 800 with height 0 leaves the size alone.
    if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(core->window, geometry.width, geometry.height);
    if (geometry.x && geometry.y) gtk_window_move(core->window, *geometry.x, *geometry.y);
  });
}

void GtkAppHandle::set_zoom(double zoom) {
  core_->main_thread->post([core = core_, zoom] {
    if (core->window == nullptr) return;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(core->window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(child), zoom);
  });
}

boost::asio::any_io_executor GtkAppHandle::executor() { return runtime_; }

}  // namespace orvalis_gui
