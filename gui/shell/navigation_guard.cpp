#include "navigation_guard.hpp"

#include <array>
#include <vector>

#include "page_scheme.hpp"

namespace orvalis_gui {

namespace {

// What a reload or a step back would load again is the page itself, started afresh: the
// chart's history, the banner of fired alerts and the lamps' states would be gone while the
// host goes on as before. The page is loaded once; nothing loads it again.
bool loads_the_page_again(WebKitNavigationType type) {
  return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool again = loads_the_page_again(webkit_navigation_action_get_navigation_type(action));
      if (uri != nullptr && is_page_url(uri) && !again) return FALSE;  // WebKit's default: load it
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A null widget tells WebKit that no view was made, so a window.open() that gets this far still
// opens nothing.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The editing entries of a text field's menu; everything a browser adds (Back, Forward,
// Stop, Reload, Inspect, open or save a link or an image) goes.
constexpr std::array kEditing = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,        WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
};

bool is_editing(WebKitContextMenuItem* item) {
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (const auto kept : kEditing) {
    if (action == kept) return true;
  }
  return false;
}

// Keeps the editing entries only (a field's Cut, Copy, Paste); a menu left with none is
// not shown at all.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (!is_editing(item)) dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
}

}  // namespace orvalis_gui
