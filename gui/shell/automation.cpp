/*
 * Lets a WebKit automation session drive the window's existing view when the environment names an
 * inspector server. enable_automation connects the first signal handler, which describes the
 * application to each new session and connects the second, which supplies the view.
 */
#include "automation.hpp"

#include <cstdlib>

#include "orvalis_version.hpp"

namespace orvalis_gui {

namespace {

// Returns the one existing view instead of creating another, so it must still be alive when a
// session asks.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvalis-gui");
  webkit_application_info_set_version(info, orvalis::build_version::kMajor, orvalis::build_version::kMinor,
                                      orvalis::build_version::kPatch);
  webkit_automation_session_set_application_info(session, info);
  // Drops the local reference taken by the _new call.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

}  // namespace

bool automation_requested() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace orvalis_gui
