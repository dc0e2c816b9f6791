// Reads the top-level windows of an X display the way a window manager sees them: title,
// class, inner size, minimum size and icon sizes, and captures what a window shows. Lets
// window tests check the native window, which WebDriver cannot see.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo/cairo-xlib.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::testing {

struct X11Window {
  unsigned long id = 0;
  std::string title;       // _NET_WM_NAME, else WM_NAME
  std::string res_name;    // WM_CLASS
  std::string role;        // WM_WINDOW_ROLE
  int x = 0, y = 0;        // on the screen (no window manager runs under Xvfb)
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // WM_NORMAL_HINTS, 0 when not set
  std::vector<std::pair<int, int>> icon_sizes;  // _NET_WM_ICON
};

// A window may go between listing it and reading it (a program closing one of its windows):
// Xlib's default answer to that error ends the test program. Calls that fail say so anyway.
inline int x11_ignore_error(Display*, XErrorEvent*) { return 0; }

using XDisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

inline XDisplayPtr open_x_display(const std::string& display) {
  XDisplayPtr dpy(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!dpy) throw std::runtime_error("cannot open X display " + display);
  return dpy;
}

// The top-level windows of the display that are mapped and viewable, with their attributes.
inline std::vector<std::pair<Window, XWindowAttributes>> viewable_top_levels(Display* d) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count);
  std::vector<std::pair<Window, XWindowAttributes>> viewable;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable) {
      viewable.emplace_back(children[i], attributes);
    }
  }
  if (children) XFree(children);
  return viewable;
}

// Viewable top-level windows of `display` (":N").
inline std::vector<X11Window> x11_top_level_windows(const std::string& display) {
  XSetErrorHandler(x11_ignore_error);
  const XDisplayPtr dpy = open_x_display(display);
  Display* d = dpy.get();
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
  const Atom wm_window_role = XInternAtom(d, "WM_WINDOW_ROLE", False);

  auto property = [&](Window w, Atom name, Atom type, int& format, unsigned long& count) {
    Atom actual_type = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    count = 0;
    if (XGetWindowProperty(d, w, name, 0, 1 << 24, False, type, &actual_type, &format, &count,
                           &after, &data) != Success || actual_type == None) {
      if (data) XFree(data);
      count = 0;
      return static_cast<unsigned char*>(nullptr);
    }
    return data;
  };

  std::vector<X11Window> windows;
  for (const auto& [id, attributes] : viewable_top_levels(d)) {
    X11Window window;
    window.id = id;
    window.x = attributes.x;
    window.y = attributes.y;
    window.width = attributes.width;
    window.height = attributes.height;

    int format = 0;
    unsigned long items = 0;
    if (unsigned char* name = property(id, net_wm_name, utf8, format, items)) {
      window.title.assign(reinterpret_cast<char*>(name), items);
      XFree(name);
    } else if (unsigned char* legacy = property(id, XA_WM_NAME, XA_STRING, format, items)) {
      window.title.assign(reinterpret_cast<char*>(legacy), items);
      XFree(legacy);
    }
    if (unsigned char* role = property(id, wm_window_role, XA_STRING, format, items)) {
      window.role.assign(reinterpret_cast<char*>(role), items);
      XFree(role);
    }
    XClassHint hint{};
    if (XGetClassHint(d, id, &hint)) {
      if (hint.res_name) window.res_name = hint.res_name;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    if (XGetWMNormalHints(d, id, hints, &supplied) && (hints->flags & PMinSize)) {
      window.min_width = hints->min_width;
      window.min_height = hints->min_height;
    }
    XFree(hints);
    if (unsigned char* icon = property(id, net_wm_icon, XA_CARDINAL, format, items)) {
      // 32-bit items arrive as longs: width, height, then width * height pixels, repeated.
      const long* values = reinterpret_cast<const long*>(icon);
      unsigned long at = 0;
      while (at + 2 <= items) {
        const long w = values[at], h = values[at + 1];
        window.icon_sizes.emplace_back(static_cast<int>(w), static_cast<int>(h));
        at += 2 + static_cast<unsigned long>(w * h);
      }
      XFree(icon);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

// Asks `window` to close the way a window manager's close button does (WM_DELETE_WINDOW).
inline void x11_request_close(const std::string& display, unsigned long window) {
  const XDisplayPtr dpy = open_x_display(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy.get(), window, False, NoEventMask, &event);
  XFlush(dpy.get());
}

// Resizes `window` to `width` x `height` pixels, as a window manager would on a drag.
inline void x11_resize_window(const std::string& display, unsigned long window, int width, int height) {
  const XDisplayPtr dpy = open_x_display(display);
  XResizeWindow(dpy.get(), window, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  XFlush(dpy.get());
}

// A part of a window, in its own pixels.
struct CaptureArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// Writes `part` of the X window `source` (with its attributes) as a PNG file.
inline void write_png(Display* d, Window source, const XWindowAttributes& attributes, const CaptureArea& part,
                      const std::filesystem::path& path) {
  cairo_surface_t* window = cairo_xlib_surface_create(d, source, attributes.visual, attributes.width, attributes.height);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, part.width, part.height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, window, -part.x, -part.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  const auto status = cairo_surface_write_to_png(image, path.c_str());
  cairo_surface_destroy(image);
  cairo_surface_destroy(window);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path.string() + ": " + cairo_status_to_string(status));
  }
}

// Saves what the largest viewable top-level window of `display` shows (or `area` of it) as a
// PNG file, read from the X server itself: the pixels the user sees, however the web view
// paints them.
inline void x11_capture_png(const std::string& display, const std::filesystem::path& path,
                            std::optional<CaptureArea> area = std::nullopt) {
  const XDisplayPtr dpy = open_x_display(display);
  Window largest = 0;
  XWindowAttributes chosen{};
  for (const auto& [window, attributes] : viewable_top_levels(dpy.get())) {
    if (largest == 0 || attributes.width * attributes.height > chosen.width * chosen.height) {
      largest = window;
      chosen = attributes;
    }
  }
  if (largest == 0) throw std::runtime_error("no window to capture on " + display);

  write_png(dpy.get(), largest, chosen, area.value_or(CaptureArea{0, 0, chosen.width, chosen.height}), path);
}

// Saves the part of the screen that the viewable top-level windows of `display` cover, all
// of them as they stand over one another, as a PNG file.
inline void x11_capture_screen_png(const std::string& display, const std::filesystem::path& path) {
  const XDisplayPtr dpy = open_x_display(display);
  Display* d = dpy.get();
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const auto& [window, a] : viewable_top_levels(d)) {
    left = std::min(left, a.x);
    top = std::min(top, a.y);
    right = std::max(right, a.x + a.width);
    bottom = std::max(bottom, a.y + a.height);
  }
  if (left >= right) throw std::runtime_error("no window to capture on " + display);
  XWindowAttributes screen{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &screen);
  write_png(d, DefaultRootWindow(d), screen, CaptureArea{left, top, right - left, bottom - top}, path);
}

}  // namespace orvalis::testing
