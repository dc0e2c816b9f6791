/*
 * Runs a small D-Bus service on a private GLib main loop in its own thread, so a test can see
 * which notifications a program sends. The constructor starts serve() on that thread and blocks
 * until set_status() reports that the name is owned or that a step failed. From then on answer()
 * handles method calls on the service thread and appends each Notify under the mutex, where
 * calls() and wait_for_calls() read them from the test's thread. Shutting down means queueing a
 * quit on the loop and then joining the thread.
 */
#include "fake_notification_service.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace orvalis::testing {
namespace {

// GDBus checks incoming arguments against these signatures before it calls the handler, so the
// format string in answer() must match Notify's inputs here. The two signals are declared but not
// emitted.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// Shared by the test's thread and the service thread. The mutex guards status, error, calls and
// next_id; capabilities is filled before the thread starts and just read afterwards, so it needs
// no lock.
struct FakeNotificationService::State {
  enum class Status { Starting, Ready, Failed };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Status status = Status::Starting;
  std::string error;
  std::vector<NotifyCall> calls;
  std::vector<std::string> capabilities;
  std::uint32_t next_id = 1;

  // A context of its own keeps the service's callbacks off the default main context, which the
  // test may be using itself.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Quits the loop from any thread, also before it has started to run.
  void stop() {
    // g_main_loop_quit has no effect on a loop that is not yet running. A queued source waits in
    // the context and quits the loop on its first turn. The source holds its own reference to the
    // loop, released by the destroy callback.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source, [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop), [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void set_status(Status s, std::string why = {}) {
    std::lock_guard lock(mutex);
    // The first outcome stands: losing the name after Ready does not turn the status into Failed.
    if (status == Status::Starting) {
      status = s;
      error = std::move(why);
    }
    changed.notify_all();
  }

  void answer(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    const std::string name(method);
    if (name == "Notify") {
      const gchar *app_name, *app_icon, *summary, *body;
      guint32 replaces_id = 0;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 expire = 0;
      // "&s" borrows strings that belong to params, while "@as" and "@a{sv}" hand over new
      // references, which are released below.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                    &hints, &expire);
      NotifyCall call{app_name, replaces_id, app_icon, summary, body, {}, 0};
      GVariantIter iter;
      // g_variant_iter_loop frees the previous value at each step, so the loop must run to its end
      // or unref the value itself before leaving.
      g_variant_iter_init(&iter, hints);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) call.hint_names.emplace_back(key);
      g_variant_unref(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(mutex);
        // A replacement keeps the id it names; otherwise the next number is used. Calls replacing
        // 0, 1 and 0 are answered with 1, 1 and 2, and all three are recorded.
        call.id = replaces_id != 0 ? replaces_id : next_id++;
        calls.push_back(call);
        changed.notify_all();
      }
      // Replies after recording, so a client that has its answer can count on the call being in
      // calls().
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (name == "GetCapabilities") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : capabilities) g_variant_builder_add(&list, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "orvalis-test-notifications", "quillmere", "1.0", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);  // CloseNotification
    }
  }

  // The service's thread: connect, publish, own the name, serve until the loop is quit.
  void serve(std::string address) {
    // Must come before the object and the name are registered: GDBus delivers their callbacks to
    // the context that is the thread's default at that moment.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Each step runs only if the one before it worked, so error still holds the first failure when
    // object is found to be 0.
    GDBusNodeInfo* node = bus != nullptr ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    guint object = 0;
    if (node != nullptr) {
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation,
             gpointer data) { static_cast<State*>(data)->answer(method, params, invocation); },
          nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                 this, nullptr, &error);
    }
    if (object == 0) {
      set_status(Status::Failed, error != nullptr ? error->message : "no connection");
    } else {
      // DO_NOT_QUEUE makes a taken name count as lost at once instead of waiting for its owner to
      // leave. Both callbacks need the loop running; after a loss it keeps running until the
      // constructor calls stop().
      const guint owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->set_status(Status::Ready); },
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<State*>(data)->set_status(Status::Failed, "the name is taken");
          },
          this, nullptr);
      g_main_loop_run(loop);
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, object);
    }
    if (error != nullptr) g_error_free(error);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

FakeNotificationService::FakeNotificationService(const std::string& bus_address, std::vector<std::string> capabilities)
    : state_(std::make_shared<State>()) {
  state_->capabilities = std::move(capabilities);
  thread_ = std::thread([state = state_, bus_address] { state->serve(bus_address); });
  std::unique_lock lock(state_->mutex);
  const bool settled = state_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
    return state_->status != State::Status::Starting;
  });
  if (!settled || state_->status == State::Status::Failed) {
    const std::string why = settled ? state_->error : "no answer from the bus";
    // The service thread takes this mutex in set_status() and answer(), so joining while holding
    // it could deadlock. The join itself must precede the throw, because destroying a joinable
    // std::thread terminates the program.
    lock.unlock();
    state_->stop();
    thread_.join();
    throw std::runtime_error("fake notification service: " + why);
  }
}

FakeNotificationService::~FakeNotificationService() {
  state_->stop();
  thread_.join();
}

std::vector<NotifyCall> FakeNotificationService::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Counts from the start of the service, not from this call: with one call already recorded,
// waiting for 2 needs one more, and waiting for 1 returns at once.
bool FakeNotificationService::wait_for_calls(std::size_t count, std::chrono::seconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] { return state_->calls.size() >= count; });
}

}  // namespace orvalis::testing
