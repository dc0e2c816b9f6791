/*
 * Puts one GTK window around a WebKit view and keeps the main loop running until that window goes.
 * build() starts GTK, makes the web context, the view with its script bridge and the window,
 * starts the page load, then passes setup an application handle; run() follows it. The handle and
 * the window's destroy handler share one ShellCore, whose window pointer goes null on destruction;
 * run() and the destructor both test that pointer.
 */
#include "webview_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "automation.hpp"
#include "gtk_app_handle.hpp"
#include "navigation_guard.hpp"
#include "page_scheme.hpp"
#include "script_bridge.hpp"
#include "shell_core.hpp"
#include "shell_resources.hpp"
#include "web_view_settings.hpp"
#include "window_icons.hpp"

namespace orvalis_gui {

namespace {

std::string no_display_error() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string error = "cannot open a display for the window (GTK could not be initialised";
  // Unset and empty count alike. DISPLAY=:5 adds the value :5 to the text; with only
  // WAYLAND_DISPLAY set, nothing is added.
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    error += "; neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else if (display != nullptr && *display != '\0') {
    error += "; DISPLAY is \"" + std::string(display) + "\"";
  }
  return error + ")";
}

}  // namespace

struct WebviewShell::Impl {
  explicit Impl(ShellConfig shell_config) : config(std::move(shell_config)) {}

  ~Impl() {
    core->main_thread->close();
    // Destroying the window runs its destroy handler, which writes to core, so this must happen
    // while core is still held. A window the user already closed has left null here and is not
    // destroyed twice.
    if (core->window != nullptr) gtk_widget_destroy(GTK_WIDGET(core->window));
    if (context != nullptr) g_object_unref(context);
  }

  std::optional<std::string> build(const std::function<void(AppHandlePtr)>& setup,
                                   boost::asio::any_io_executor runtime);
  WebKitWebView* create_view(bool automation);
  void create_window(WebKitWebView* view);

  ShellConfig config;
  // Holds the handler only until create_view() moves it into the bridge; later changes go straight
  // to the bridge.
  InvokeHandler handler;
  std::shared_ptr<ShellCore> core = std::make_shared<ShellCore>();
  std::shared_ptr<ScriptBridge> bridge;
  WebKitWebContext* context = nullptr;
  bool built = false;
};

std::string WebviewShell::shell_name() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

WebviewShell::WebviewShell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

WebviewShell::~WebviewShell() = default;

void WebviewShell::set_invoke_handler(InvokeHandler handler) {
  if (impl_->bridge) {
    impl_->bridge->set_handler(std::move(handler));
  } else {
    impl_->handler = std::move(handler);
  }
}

std::optional<std::string> WebviewShell::build(const std::function<void(AppHandlePtr)>& setup,
                                               boost::asio::any_io_executor runtime) {
  return impl_->build(setup, std::move(runtime));
}

std::optional<std::string> WebviewShell::Impl::build(const std::function<void(AppHandlePtr)>& setup,
                                                     boost::asio::any_io_executor runtime) {
  if (built) return "the window has already been built";
  // Comes before GTK starts because GTK takes the window class from the program name, and desktops
  // match a window to its menu entry by that class.
  g_set_prgname(config.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return no_display_error();

  const bool automation = automation_requested();
  // Nothing of the page is kept between runs: no cookies, storage or cache on disk.
  context = webkit_web_context_new_ephemeral();
  register_page_scheme(context, config.page, config.csp);

  WebKitWebView* view = create_view(automation);
  if (view == nullptr) return "the web view could not be created";
  if (automation) enable_automation(context, view);
  create_window(view);

  built = true;
  // Loading is asynchronous and reports through the main loop, which build() does not enter, so
  // setup gets its turn before run() serves the page.
  webkit_web_view_load_uri(view, page_url(config.entry).c_str());
  gtk_widget_show_all(GTK_WIDGET(core->window));

  if (setup) setup(std::make_shared<GtkAppHandle>(core, std::move(runtime)));
  return std::nullopt;
}

WebKitWebView* WebviewShell::Impl::create_view(bool automation) {
  const PageFile* bridge_script = find_page_file(shell_resources(), "bridge.js");
  if (bridge_script == nullptr) return nullptr;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge = ScriptBridge::install(content, core->main_thread, bridge_script->bytes);
  bridge->set_handler(std::move(handler));
  core->bridge = bridge;

  // These three properties can only be set at construction. The view takes its own reference to
  // the content manager, so the local one is dropped right after.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
  g_object_unref(content);
  auto* view = WEBKIT_WEB_VIEW(widget);
  apply_web_view_settings(view);
  bridge->attach(view);
  guard_navigation(view);
  return view;
}

void WebviewShell::Impl::create_window(WebKitWebView* view) {
  const WindowConfig& settings = config.window;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  // The mask makes GTK read only the minimum size from limits. With the default settings the
  // window opens at 760x450 and shrinks no further than 500x300.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icons(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The window going away (close button, close_window) ends the main loop.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell_core = static_cast<ShellCore*>(data);
                     shell_core->window = nullptr;
                     shell_core->window_open = false;
                     // The destructor can also destroy the window when no loop runs, and
                     // gtk_main_quit() is only valid inside one.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   core.get());
  // The page (or a WebDriver session) closing its browsing context closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(data));
                   }),
                   window);
  core->window = window;
  core->window_open = true;
}

void WebviewShell::run() {
  // If the window went before this point, its destroy signal has passed and nothing would end the
  // loop, so it is not entered.
  if (impl_->built && impl_->core->window != nullptr) gtk_main();
  // Work queued for the window from now on fails at once instead of waiting.
  impl_->core->main_thread->close();
}

}  // namespace orvalis_gui
