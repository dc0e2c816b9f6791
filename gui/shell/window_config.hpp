// How the shell's windows look when they open.
#pragma once

#include <cstddef>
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
  // How many may be open at once. Each costs the web process several megabytes and the
  // runtime a session; a recording of hundreds of symbols or a flood of requests from other
  // programs must not open a window for each.
  std::size_t max_open = 32;
};

}  // namespace orvalis_gui
