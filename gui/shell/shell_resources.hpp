// Files the shell itself carries inside the program: the page bridge script and the
// window icons.
#pragma once

#include <span>

#include "page_assets.hpp"

namespace orvalis_gui {

// "bridge.js", "icons/32x32.png", "icons/128x128.png", "icons/256x256.png".
std::span<const PageFile> shell_resources();

}  // namespace orvalis_gui
