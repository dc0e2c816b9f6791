// WebDriver support. WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set;
// then the context accepts an automation session. Every view made with
// "is-controlled-by-automation" (and every view related to one) is a window of the session.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace orvalis_gui {

// Whether the program was started by a WebDriver server.
bool automation_requested();

// Allows automation on `context`; a session asking for a browsing context gets the view
// `view_for_session` gives (an open window's).
void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session);

}  // namespace orvalis_gui
