// Gives the window the application icons stored in the program.
#pragma once

#include <gtk/gtk.h>

namespace orvalis_gui {

void set_window_icons(GtkWindow* window);

}  // namespace orvalis_gui
