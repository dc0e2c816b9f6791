// WebDriver support. WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set;
// then the context accepts an automation session and the session drives the main view.
#pragma once

#include <webkit2/webkit2.h>

namespace orvalis_gui {

// Whether the program was started by a WebDriver server.
bool automation_requested();

// Allows automation on `context` and hands `view` (created with "is-controlled-by-automation")
// to every session that asks for a browsing context.
void enable_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace orvalis_gui
