// Carries page calls to the host's invoke handler and replies and events back to the page.
// The page side is bridge.js; calls arrive as JSON text on the "orvalis" message handler
// and are answered by running a small script in the page. Main thread only, except the
// Reply objects it hands out.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "main_thread_queue.hpp"
#include "webview_shell.hpp"

namespace orvalis_gui {

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  // Adds `bridge_script` to `manager` (top frame, document start) and starts receiving
  // its messages. Replies are routed to the main thread through `main_thread`.
  static std::shared_ptr<ScriptBridge> install(WebKitUserContentManager* manager,
                                               std::shared_ptr<MainThreadQueue> main_thread,
                                               std::string_view bridge_script);
  ~ScriptBridge();

  // The view whose page gets replies and events; cleared when the view goes away.
  void attach(WebKitWebView* view);
  void set_handler(InvokeHandler handler);

  // Dispatches `payload_json` to every page listener of `event`.
  void emit(std::string_view event, std::string_view payload_json);

  // Resolves (ok: `body` is the result's JSON text) or rejects (`body` is the error text)
  // call `id` of the page document tagged `page`; calls of other documents are ignored.
  void settle_call(const std::string& page, std::int64_t id, bool ok, const std::string& body);

 private:
  explicit ScriptBridge(std::shared_ptr<MainThreadQueue> main_thread);
  void receive(std::string_view message);
  void run_script(const std::string& script);
  Reply make_reply(std::string page, std::int64_t id);

  std::shared_ptr<MainThreadQueue> main_thread_;
  InvokeHandler handler_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace orvalis_gui
