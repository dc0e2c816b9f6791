// Keeps the web view on the stored page: navigation to any other origin and every request
// for a new window are refused, so nothing the page shows can take over the window.
#pragma once

#include <webkit2/webkit2.h>

namespace orvalis_gui {

void guard_navigation(WebKitWebView* view);

}  // namespace orvalis_gui
