// Carries page calls to the host's invoke handler and replies and events back to the page.
// The page side is bridge.js; calls arrive as JSON text on the "orvalis" message handler
// and are answered by running a small script in the page. Main thread only, except the
// Reply objects it hands out.
//
// What goes to the page (events and replies, in the order they were handed over) is
// gathered and run as one script at most every kDeliveryInterval, not one script each: a
// busy market sends hundreds of events a second, and every script run costs the web
// process a message, a compilation and a task.
//
// Events emitted before the page's controller listens (the program connects while the page
// is still loading) are held and delivered, in order, as soon as it does: bridge.js reports
// the first `listen` of each document. A new document being loaded holds them again. At
// most kHeldEventLimit events and kHeldEventBytes of payload are held; beyond either bound
// the oldest held events are dropped, so a page that never listens cannot grow the host.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.hpp"
#include "main_thread_queue.hpp"

namespace orvalis_gui {

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  static constexpr std::size_t kHeldEventLimit = 10000;
  static constexpr std::size_t kHeldEventBytes = 16 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kDeliveryInterval{16};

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
  // One entry of the page's delivery list, as script text.
  struct Delivery {
    bool is_event = false;
    std::string script;
  };

  explicit ScriptBridge(std::shared_ptr<MainThreadQueue> main_thread);
  void receive(std::string_view message);
  Reply make_reply(std::string page, std::int64_t id);

  void page_listening();
  void page_loading();
  void hold(Delivery event);
  void queue(Delivery delivery);
  void deliver();

  std::shared_ptr<MainThreadQueue> main_thread_;
  InvokeHandler handler_;
  WebKitWebView* view_ = nullptr;
  gulong load_handler_ = 0;

  bool page_listening_ = false;
  std::deque<Delivery> held_;
  std::size_t held_bytes_ = 0;
  std::vector<Delivery> queued_;
  guint delivery_source_ = 0;
};

}  // namespace orvalis_gui
