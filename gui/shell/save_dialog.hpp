// The desktop's save dialog over one window: GtkFileChooserNative, which is the desktop
// portal's dialog where there is one (and GTK's own elsewhere, on X11 and Wayland alike). It
// runs in the main loop like everything else: nothing waits while it is open.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace orvalis_gui {

// The trader's answer: the path chosen, or none when cancelled.
using SaveAnswer = std::function<void(std::optional<std::string> path)>;

// Shows the dialog over `parent` (not modal: every window goes on taking input; `title`, `suggested_name` filled in, a CSV
// filter, a file that exists written over only once the trader agrees) and calls
// `answered` once with the answer. When `parent` is destroyed first, the dialog goes with
// it and `answered` is dropped uncalled. Main thread only.
void show_save_dialog(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      SaveAnswer answered);

}  // namespace orvalis_gui
