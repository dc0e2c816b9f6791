#include "window_set.hpp"

#include <algorithm>
#include <exception>

#include "gtk_app_handle.hpp"
#include "navigation_guard.hpp"
#include "script_bridge.hpp"
#include "web_view_settings.hpp"
#include "window_icons.hpp"

namespace orvalis_gui {

namespace {

// Why no window opens while `max_open` are open.
std::string bound_refusal(std::size_t max_open) {
  return "At most " + std::to_string(max_open) + " windows can be open: close one first";
}

}  // namespace

WindowSet::WindowSet(WindowSetup setup) : setup_(std::move(setup)) {}

WindowSet::~WindowSet() { close_all(); }

void WindowSet::close_all() {
  // Each window's destroy handler takes it off the list.
  while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.back()->core->window));
}

std::optional<std::string> WindowSet::open(const WindowAttach& attach, GtkWindow* opener) {
  if (windows_.size() >= setup_.window.max_open) return bound_refusal(setup_.window.max_open);
  const std::string label = opened_ == 0 ? setup_.window.label : "window-" + std::to_string(opened_ + 1);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto bridge = ScriptBridge::install(content, setup_.main_thread, setup_.bridge_script);
  WebKitWebView* view = create_view(content);
  g_object_unref(content);
  bridge->attach(view);
  guard_navigation(view);
  GtkWindow* window = create_window(view, label);
  place(window, opener);
  ++opened_;

  auto core = std::make_shared<WindowCore>(label, setup_.main_thread, weak_from_this());
  core->window = window;
  core->window_open = true;
  core->bridge = bridge;
  auto& record = *windows_.emplace_back(std::make_unique<Window>(Window{core, bridge, view, {}}));

  WindowHooks hooks;
  if (attach) {
    // An exception must not unwind into GLib's main loop; the window goes instead.
    try {
      hooks = attach(std::make_shared<GtkAppHandle>(core, setup_.runtime));
    } catch (const std::exception& error) {
      gtk_widget_destroy(GTK_WIDGET(window));
      return std::string("the window could not be set up: ") + error.what();
    }
  }
  record.closed = std::move(hooks.closed);
  bridge->set_handler(std::move(hooks.invoke));

  webkit_web_view_load_uri(view, setup_.page_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return std::nullopt;
}

GtkWindow* WindowSet::newest_window() const {
  return windows_.empty() ? nullptr : windows_.back()->core->window;
}

WebKitWebView* WindowSet::oldest_view() const { return windows_.empty() ? nullptr : windows_.front()->view; }

WebKitWebView* WindowSet::create_view(WebKitUserContentManager* content) {
  // A related view runs its page in the web process of the view it is related to, and
  // takes its context and its automation from it. Any open window's view will do: the
  // process lives as long as one of them does. It shares that view's settings too: a
  // related view whose settings change after it is made takes the web process down.
  WebKitWebView* related = oldest_view();
  if (related != nullptr) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                        webkit_web_view_get_settings(related), "user-content-manager",
                                        content, nullptr));
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup_.context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            setup_.automation ? TRUE : FALSE, nullptr));
  apply_web_view_settings(view);
  return view;
}

GtkWindow* WindowSet::create_window(WebKitWebView* view, const std::string& label) {
  const WindowConfig& settings = setup_.window;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icons(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The window going away (close button, close_window, its page closing) ends it alone.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<WindowSet*>(data)->window_destroyed(GTK_WINDOW(widget));
                   }),
                   this);
  // Where the window is and how large, kept for the workspace file.
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WindowSet*>(data)->window_configured(GTK_WINDOW(widget));
                     return FALSE;
                   }),
                   this);
  // Ctrl+Q ends the program from any window, before the page sees the key. Taken on the main
  // loop's next turn: the window whose key it is closes with the others.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     const bool ctrl = (key->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
                     if (!ctrl || (key->keyval != GDK_KEY_q && key->keyval != GDK_KEY_Q)) return FALSE;
                     auto* set = static_cast<WindowSet*>(data);
                     auto* weak = new std::weak_ptr<WindowSet>(set->weak_from_this());
                     g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer held) -> gboolean {
                       if (auto windows = static_cast<std::weak_ptr<WindowSet>*>(held)->lock()) {
                         if (windows->setup_.end_program) windows->setup_.end_program();
                         else windows->close_all();
                       }
                       return G_SOURCE_REMOVE;
                     }, weak, +[](gpointer held) { delete static_cast<std::weak_ptr<WindowSet>*>(held); });
                     return TRUE;
                   }),
                   this);
  // The page (or a WebDriver session) closing its browsing context closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(data));
                   }),
                   window);
  return window;
}

void WindowSet::place(GtkWindow* window, GtkWindow* opener) const {
  if (opener == nullptr) return;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(opener, &width, &height);
  gtk_window_get_position(opener, &x, &y);
  gtk_window_set_default_size(window, width, height);
  x += setup_.window.cascade_offset;
  y += setup_.window.cascade_offset;
  // A window that would reach past the opener's screen starts the cascade again at its corner.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(opener))) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    GdkRectangle area{};
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && (x + width > area.x + area.width || y + height > area.y + area.height)) {
      x = area.x;
      y = area.y;
    }
  }
  gtk_window_move(window, x, y);
}

void WindowSet::window_configured(GtkWindow* window) {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [window](const auto& record) { return record->core->window == window; });
  if (found == windows_.end()) return;
  WindowGeometry geometry;
  gtk_window_get_size(window, &geometry.width, &geometry.height);
  // Only an X11 client learns where its window is; a Wayland one keeps the size alone.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (display != nullptr && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    geometry.x = x;
    geometry.y = y;
  }
  (*found)->core->set_last_geometry(geometry);
}

void WindowSet::window_destroyed(GtkWindow* window) {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [window](const auto& record) { return record->core->window == window; });
  if (found == windows_.end()) return;
  std::unique_ptr<Window> record = std::move(*found);
  windows_.erase(found);
  record->core->window = nullptr;
  record->core->window_open = false;
  auto closed = std::move(record->closed);
  // The bridge goes with the record: no page call of this window reaches the host after it.
  record.reset();
  if (closed) closed();
  if (windows_.empty() && setup_.last_closed) setup_.last_closed();
}

}  // namespace orvalis_gui
