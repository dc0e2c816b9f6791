/*
 * Connects WebDriver sessions to views the program already has: a context that allows automation
 * announces each session, which is given the program's name and version here and then gets its
 * view from a stored function each time it asks for one.
 */
#include "automation.hpp"

#include <cstdlib>

#include "orvalis_version.hpp"

namespace orvalis_gui {

namespace {

using ViewSource = std::function<WebKitWebView*()>;

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer source) {
  return (*static_cast<ViewSource*>(source))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer source) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvalis-gui");
  webkit_application_info_set_version(info, orvalis::build_version::kMajor, orvalis::build_version::kMinor,
                                      orvalis::build_version::kPatch);
  // The session takes its own reference, so the one made above is released right after.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session only borrows the source pointer; the context's signal connection owns it and
  // deletes it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), source);
}

}  // namespace

bool automation_requested() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // A variable set to an empty string counts as unset.
  return server != nullptr && *server != '\0';
}

void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The source lives as long as the context, which outlives every session.
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                        new ViewSource(std::move(view_for_session)),
                        [](gpointer data, GClosure*) { delete static_cast<ViewSource*>(data); },
                        GConnectFlags{});
}

}  // namespace orvalis_gui
