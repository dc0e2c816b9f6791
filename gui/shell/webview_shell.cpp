#include "webview_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "automation.hpp"
#include "page_scheme.hpp"
#include "shell_resources.hpp"
#include "util/log.hpp"
#include "window_set.hpp"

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
    main_thread->close();
    windows.reset();  // the windows go before the context their views use
    if (context != nullptr) g_object_unref(context);
  }

  std::optional<std::string> build(WindowAttach attach, boost::asio::any_io_executor runtime);

  // Every window closes, as Ctrl+Q and a signal to end ask.
  void end_all() {
    if (config.ending) config.ending();
    if (windows) windows->close_all();
  }

  ShellConfig config;
  std::shared_ptr<MainThreadQueue> main_thread = MainThreadQueue::create();
  WebKitWebContext* context = nullptr;
  std::shared_ptr<WindowSet> windows;
};

std::string WebviewShell::shell_name() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

WebviewShell::WebviewShell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

WebviewShell::~WebviewShell() = default;

std::optional<std::string> WebviewShell::build(WindowAttach attach, boost::asio::any_io_executor runtime) {
  return impl_->build(std::move(attach), std::move(runtime));
}

std::optional<std::string> WebviewShell::Impl::build(WindowAttach attach, boost::asio::any_io_executor runtime) {
  if (windows) return "the window has already been built";
  g_set_prgname(config.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return no_display_error();
  // The page is dark; GTK's own pop-ups over it (a list's choices, a field's menu) follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  const PageFile* bridge_script = find_page_file(shell_resources(), "bridge.js");
  if (bridge_script == nullptr) return "the web view could not be created";

  const bool automation = automation_requested();
  WindowSetup setup;
  setup.automation = automation;
  // Nothing of the page is kept between runs: no cookies, storage or cache on disk.
  context = webkit_web_context_new_ephemeral();
  register_page_scheme(context, config.page, config.csp);
  setup.context = context;
  setup.window = config.window;
  setup.page_url = page_url(config.entry);
  setup.bridge_script = bridge_script->bytes;
  setup.main_thread = main_thread;
  setup.runtime = std::move(runtime);
  setup.last_closed = [] {
    if (gtk_main_level() > 0) gtk_main_quit();
  };
  setup.end_program = [this] { end_all(); };
  windows = std::make_shared<WindowSet>(std::move(setup));
  if (automation) {
    enable_automation(context, [set = std::weak_ptr<WindowSet>(windows)]() -> WebKitWebView* {
      auto open = set.lock();
      return open ? open->oldest_view() : nullptr;
    });
  }
  return windows->open(attach, nullptr);
}

std::optional<std::string> WebviewShell::open_window(WindowAttach attach) {
  GtkWindow* opener = impl_->windows ? impl_->windows->newest_window() : nullptr;
  if (opener == nullptr) return "No window is open";
  return impl_->windows->open(attach, opener);
}

namespace {

struct EndingSignal {
  int number;
  const char* name;
};
constexpr EndingSignal kEndingSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

struct SignalContext {
  const EndingSignal* signal;
  std::function<void()> end_all;
};

}  // namespace

void WebviewShell::run() {
  if (impl_->windows && impl_->windows->open_count() > 0) {
    // A signal to end (a logout, kill, Ctrl+C in the terminal) ends the program as closing
    // its last window does: every window closes, and run() returns for the program to close
    // its connections and finish its files. The signal is taken on the main loop, where
    // the windows live, never inside a signal handler.
    std::vector<SignalContext> contexts;
    for (const auto& signal : kEndingSignals) contexts.push_back({&signal, [impl = impl_.get()] { impl->end_all(); }});
    std::vector<guint> sources;
    for (auto& context : contexts) {
      sources.push_back(g_unix_signal_add(context.signal->number, +[](gpointer data) -> gboolean {
        const auto* context = static_cast<const SignalContext*>(data);
        orvalis::log::get(orvalis::log::kGui)->info("{}: closing every window", context->signal->name);
        context->end_all();
        return G_SOURCE_CONTINUE;
      }, &context));
    }
    gtk_main();
    for (guint source : sources) g_source_remove(source);
  }
  // Work queued for the windows from now on fails at once instead of waiting.
  impl_->main_thread->close();
}

}  // namespace orvalis_gui
