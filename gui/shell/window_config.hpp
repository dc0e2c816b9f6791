// How the shell's windows look when they open.
#pragma once

#include <string>

namespace orvalis_gui {

struct WindowConfig {
  std::string label = "main";  // the first window's; the others get "window-2", "window-3", ...
  std::string title = "qmL2";
  int width = 760;             // the first window's size; the others open as large as their opener
  int height = 450;
  int min_width = 500;
  int min_height = 300;
  int cascade_offset = 32;     // how far right and down a window opens from its opener
};

}  // namespace orvalis_gui
