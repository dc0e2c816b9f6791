#include "script_bridge.hpp"

#include <atomic>
#include <exception>

#include "bridge_message.hpp"
#include "util/json_writer.hpp"

namespace orvalis_gui {

namespace {

constexpr const char* kHandlerName = "orvalis";
constexpr const char* kDroppedReply = "The command ended without a result";
constexpr const char* kNoHandler = "No command handler is installed";

// One outstanding page call. The first send wins; dropping every copy of the Reply
// without sending rejects the call, so the page's promise always settles.
class PendingCall {
 public:
  // Both pointers are weak, so a Reply kept by a slow command holds neither the bridge nor the
  // queue alive; once either is gone the answer is dropped.
  PendingCall(std::weak_ptr<ScriptBridge> bridge, std::weak_ptr<MainThreadQueue> main_thread,
              std::string page, std::int64_t id)
      : bridge_(std::move(bridge)),
        main_thread_(std::move(main_thread)),
        page_(std::move(page)),
        id_(id) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Does nothing after an earlier send, whose flag is already set.
  ~PendingCall() { send(false, kDroppedReply); }

  void send(bool ok, std::string body) {
    // exchange() sets the flag and returns the old value in one step, so of two threads answering
    // at once only one posts.
    if (sent_.exchange(true)) return;
    auto main_thread = main_thread_.lock();
    if (!main_thread) return;
    // The bridge is only touched on the main thread.
    main_thread->post([bridge = bridge_, page = page_, id = id_, ok, body = std::move(body)] {
      if (auto target = bridge.lock()) target->settle_call(page, id, ok, body);
    });
  }

 private:
  std::weak_ptr<ScriptBridge> bridge_;
  std::weak_ptr<MainThreadQueue> main_thread_;
  std::string page_;
  std::int64_t id_;
  std::atomic<bool> sent_{false};
};

// `text` as a string literal of the delivery script.
std::string script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  orvalis::json::append_string(out, text, orvalis::json::Quoting::Script);
  return out;
}

}  // namespace

std::shared_ptr<ScriptBridge> ScriptBridge::install(WebKitUserContentManager* manager,
                                                    std::shared_ptr<MainThreadQueue> main_thread,
                                                    std::string_view bridge_script) {
  std::shared_ptr<ScriptBridge> bridge(new ScriptBridge(std::move(main_thread)));

  const std::string source(bridge_script);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  auto on_message = +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto target = static_cast<std::weak_ptr<ScriptBridge>*>(data)->lock();
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!target || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    target->receive(text);
    g_free(text);
  };
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  // The connection owns a heap-allocated weak_ptr and deletes it when it ends; being weak, it does
  // not let the manager keep the bridge alive.
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new std::weak_ptr<ScriptBridge>(bridge),
                        [](gpointer data, GClosure*) {
                          delete static_cast<std::weak_ptr<ScriptBridge>*>(data);
                        },
                        GConnectFlags{});
  // Registered after the signal is connected, so no message can arrive without a receiver.
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
  return bridge;
}

ScriptBridge::ScriptBridge(std::shared_ptr<MainThreadQueue> main_thread)
    : main_thread_(std::move(main_thread)) {}

ScriptBridge::~ScriptBridge() {
  // The load handler and the timer both carry a raw pointer to this object, so both must be gone
  // before it is.
  attach(nullptr);
  if (delivery_source_ != 0) g_source_remove(delivery_source_);
}

void ScriptBridge::attach(WebKitWebView* view) {
  // GObject sets view_ to null when the view is destroyed, so a non-null view_ can still be
  // disconnected here.
  if (view_ != nullptr) {
    g_signal_handler_disconnect(view_, load_handler_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  view_ = view;
  load_handler_ = 0;
  if (view_ == nullptr) return;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // A document on its way in has no listeners yet. Started: the old document is leaving;
  // committed: the new one is in place, and a late report of the old one is behind us.
  auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      static_cast<ScriptBridge*>(data)->page_loading();
    }
  };
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
}

void ScriptBridge::set_handler(InvokeHandler handler) { handler_ = std::move(handler); }

Reply ScriptBridge::make_reply(std::string page, std::int64_t id) {
  // All copies of the Reply share this one PendingCall, so its destructor rejects the call only
  // when the last copy goes.
  auto call = std::make_shared<PendingCall>(weak_from_this(), main_thread_, std::move(page), id);
  return [call](bool ok, std::string body) { call->send(ok, std::move(body)); };
}

void ScriptBridge::receive(std::string_view message) {
  auto read = read_bridge_message(message);
  if (std::holds_alternative<ListeningReport>(read)) {
    page_listening();
    return;
  }
  auto* call = std::get_if<PageCall>(&read);
  if (!call) return;  // not from bridge.js: nobody to answer
  Reply reply = make_reply(call->page, call->id);
  if (!handler_) {
    reply(false, kNoHandler);
    return;
  }
  // An exception must not unwind into WebKit's signal emission; the call fails instead.
  try {
    // The reply is not moved, so the catch blocks can still use it. If the handler answered before
    // it threw, their second answer is ignored.
    handler_(std::move(call->command), std::move(call->args), reply);
  } catch (const std::exception& error) {
    reply(false, error.what());
  } catch (...) {
    reply(false, "The command failed");
  }
}

void ScriptBridge::settle_call(const std::string& page, std::int64_t id, bool ok,
                               const std::string& body) {
  // Replies are never held: the page that called is there to take them.
  queue({false, "[\"s\"," + script_string(page) + "," + std::to_string(id) + "," +
                    (ok ? "true" : "false") + "," + script_string(body) + "]"});
}

void ScriptBridge::emit(std::string_view event, std::string_view payload_json) {
  Delivery delivery{true, "[\"e\"," + script_string(event) + "," + script_string(payload_json) + "]"};
  if (page_listening_) {
    queue(std::move(delivery));
  } else {
    hold(std::move(delivery));
  }
}

void ScriptBridge::hold(Delivery event) {
  // Counts the script text, escapes included, and must change with every push and pop on held_.
  held_bytes_ += event.script.size();
  held_.push_back(std::move(event));
  // An event larger than kHeldEventBytes by itself pushes out all the others and then itself,
  // which leaves zero bytes and ends the loop.
  while (held_.size() > kHeldEventLimit || held_bytes_ > kHeldEventBytes) {
    held_bytes_ -= held_.front().script.size();
    held_.pop_front();
  }
}

void ScriptBridge::page_listening() {
  page_listening_ = true;
  // Held events are older than any emitted from now on, so they are queued first and the order is
  // kept.
  for (auto& event : held_) queue(std::move(event));
  held_.clear();
  held_bytes_ = 0;
}

// Event order survives a reload: while the page listens held_ is empty, and while it does not, new
// events skip queued_.
void ScriptBridge::page_loading() {
  page_listening_ = false;
  // Events not yet run go to the new document once it listens; replies to the old one
  // would be refused by it anyway.
  for (auto& delivery : queued_) {
    if (delivery.is_event) hold(std::move(delivery));
  }
  queued_.clear();
}

void ScriptBridge::queue(Delivery delivery) {
  queued_.push_back(std::move(delivery));
  // A pending timer takes later entries along: one queued at 0 ms and one at 10 ms leave in the
  // same script at about 16 ms.
  if (delivery_source_ != 0) return;
  auto run = +[](gpointer data) -> gboolean {
    auto* bridge = static_cast<ScriptBridge*>(data);
    // Reset first, because the source ends with this call; a stale id would keep queue() from
    // starting another timer.
    bridge->delivery_source_ = 0;
    bridge->deliver();
    return G_SOURCE_REMOVE;
  };
  // The source is removed by the destructor, so `this` outlives it.
  delivery_source_ = g_timeout_add(static_cast<guint>(kDeliveryInterval.count()), run, this);
}

void ScriptBridge::deliver() {
  // The queue may have been emptied by page_loading() while the timer was pending.
  if (queued_.empty()) return;
  // Room for the wrapper text, plus one comma per entry below; only a reservation.
  std::size_t size = 64;
  for (const auto& delivery : queued_) size += delivery.script.size() + 1;
  std::string script;
  script.reserve(size);
  script += "window.__ORVALIS_HOST__.deliver([";
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    if (i > 0) script += ',';
    script += queued_[i].script;
  }
  script += "]);";
  // Cleared before the view check, so entries are dropped, not piled up, when there is no view.
  queued_.clear();
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvalis_gui
