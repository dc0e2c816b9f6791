// Keeps the web view on the stored page, loaded once, as a desktop window rather than a
// browser: navigation to any other origin, a reload, a step back or forward and every
// request for a new window are refused, so nothing the page shows can take over the window
// or start it afresh; the context menu keeps only a text field's editing entries.
#pragma once

#include <webkit2/webkit2.h>

namespace orvalis_gui {

void guard_navigation(WebKitWebView* view);

}  // namespace orvalis_gui
