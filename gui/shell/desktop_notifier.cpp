#include "desktop_notifier.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "alert_sound.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10000;
// A burst of alerts (a repeating large_print on a busy symbol) makes one sound, not many.
constexpr gint64 kSoundGapUs = 1000000;

struct Notification {
  std::string tag;
  std::string summary;
  std::string body;
};

// Text from the feed goes onto the bus: GVariant strings must be valid UTF-8.
std::string valid_utf8(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  return valid;
}

// A service that reads markup in the body would take a symbol or an exchange name with
// '&' or '<' for markup: those are written as entities there.
std::string escape_markup(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> session_bus_address_from(const char* bus_address_env, const char* runtime_dir_env) {
  if (bus_address_env != nullptr && *bus_address_env != '\0') return std::string(bus_address_env);
  if (runtime_dir_env == nullptr || *runtime_dir_env == '\0') return std::nullopt;
  const std::string socket = std::string(runtime_dir_env) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  g_autofree gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  return std::string("unix:path=") + escaped;
}

std::optional<std::string> session_bus_address() {
  return session_bus_address_from(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
}

// Everything the notifier keeps, touched only on its main context. Each pending
// asynchronous call holds a reference, so the core outlives the notifier until the
// (cancelled) calls have come back.
struct DesktopNotifier::Core : std::enable_shared_from_this<Core> {
  enum class Link { Idle, Connecting, Ready };

  // What an asynchronous call carries: the core, the connection it belongs to (a reply on
  // one given up since is only counted as a failure) and, for Notify, the tag.
  struct Pending {
    std::shared_ptr<Core> core;
    unsigned generation;
    std::string tag;
  };

  explicit Core(DesktopNotifierOptions o) : options(std::move(o)) {}
  ~Core() {
    drop_bus();
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  DesktopNotifierOptions options;
  GMainContext* context = g_main_context_ref_thread_default();
  GCancellable* cancellable = g_cancellable_new();
  bool closed = false;
  Link link = Link::Idle;
  unsigned generation = 0;  // grows each time the connection is given up
  GDBusConnection* bus = nullptr;
  bool body_markup = false;
  std::deque<Notification> waiting;      // until the bus and the service's capabilities are known
  std::map<std::string, guint32> shown;  // tag -> the service's id of its last notification
  // Tags whose Notify has not come back yet, and the latest notification of such a tag,
  // held until it has: sent at once it could not name the one it replaces, and the
  // desktop would show the alert twice.
  std::set<std::string> in_flight;
  std::map<std::string, Notification> held;
  bool warned = false;
  AlertSound sound;
  gint64 last_sound_us = 0;

  gpointer pending(std::string tag = {}) { return new Pending{shared_from_this(), generation, std::move(tag)}; }

  // Takes back a call's user data; null when the notifier is gone and nothing is to be done.
  static std::unique_ptr<Pending> returned(gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (p->core->closed) return nullptr;
    return p;
  }

  void drop_bus() {
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
    link = Link::Idle;
    ++generation;
    in_flight.clear();
    held.clear();
  }

  // One sound for a burst, whatever asks for it.
  void sound_once_a_burst() {
    const gint64 now = g_get_monotonic_time();
    if (last_sound_us == 0 || now - last_sound_us >= kSoundGapUs) {
      sound.play();
      last_sound_us = now;
    }
  }

  void take(Notification n) {
    if (options.sound) sound_once_a_burst();
    waiting.push_back(std::move(n));
    if (link == Link::Ready && g_dbus_connection_is_closed(bus)) drop_bus();  // the bus went away
    if (link == Link::Ready) {
      send_waiting();
    } else if (link == Link::Idle) {
      connect();
    }
  }

  // A call failed. The first failure says so at WARN; each one at DEBUG.
  void failed(const Pending& call, const std::string& reason) {
    auto log = orvalis::log::get(orvalis::log::kGui);
    if (!warned) log->warn("Desktop notifications are unavailable: {}", reason);
    warned = true;
    log->debug("Desktop notification not shown: {}", reason);
    if (call.generation != generation) return;  // that connection is already given up
    waiting.clear();
    drop_bus();  // the next alert tries again
  }

  void connect() {
    const auto address = options.bus_address ? options.bus_address : session_bus_address();
    if (!address) return failed(Pending{nullptr, generation, {}}, "no session bus");
    link = Link::Connecting;
    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &Core::on_connected, pending());
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_finish(result, &error);
    const auto call = returned(data);
    if (!call || call->generation != call->core->generation) return;
    if (bus == nullptr) return call->core->failed(*call, error->message);
    Core& core = *call->core;
    core.bus = static_cast<GDBusConnection*>(g_steal_pointer(&bus));
    g_dbus_connection_call(core.bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, core.cancellable, &Core::on_capabilities,
                           core.pending());
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto call = returned(data);
    if (!call) return;
    if (reply == nullptr) return call->core->failed(*call, error->message);
    if (call->generation != call->core->generation) return;
    Core& core = *call->core;
    g_autoptr(GVariantIter) capabilities = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    core.body_markup = false;
    while (g_variant_iter_loop(capabilities, "&s", &capability)) {
      core.body_markup = core.body_markup || g_strcmp0(capability, "body-markup") == 0;
    }
    core.link = Link::Ready;
    core.send_waiting();
  }

  void send_waiting() {
    while (!waiting.empty()) {
      send(std::move(waiting.front()));
      waiting.pop_front();
    }
  }

  void send(Notification n) {
    if (!n.tag.empty() && !in_flight.insert(n.tag).second) {
      held.insert_or_assign(n.tag, std::move(n));
      return;
    }
    const auto shown_before = shown.find(n.tag);
    const guint32 replaces = shown_before == shown.end() ? 0 : shown_before->second;
    const std::string body = body_markup ? escape_markup(valid_utf8(n.body)) : valid_utf8(n.body);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kNotifierAppIcon));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
    // The viewer plays its own sound, or none with quiet alerts: the service plays none.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* args = g_variant_new("(susssasa{sv}i)", kNotifierAppName, replaces, kNotifierAppIcon,
                                   valid_utf8(n.summary).c_str(), body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &Core::on_notified,
                           pending(std::move(n.tag)));
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto call = returned(data);
    if (!call) return;
    Core& core = *call->core;
    if (call->generation != core.generation) {
      if (reply == nullptr) core.failed(*call, error->message);
      return;  // a connection given up since: its tags were forgotten with it
    }
    core.in_flight.erase(call->tag);
    auto next = core.held.extract(call->tag);
    if (reply == nullptr) return core.failed(*call, error->message);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    core.shown[call->tag] = id;
    if (next) core.send(std::move(next.mapped()));
  }
};

DesktopNotifier::DesktopNotifier(DesktopNotifierOptions options)
    : core_(std::make_shared<Core>(std::move(options))) {}

DesktopNotifier::~DesktopNotifier() {
  core_->closed = true;
  core_->waiting.clear();
  g_cancellable_cancel(core_->cancellable);
}

void DesktopNotifier::notify(std::string tag, std::string summary, std::string body) {
  struct Job {
    std::shared_ptr<Core> core;
    Notification notification;
  };
  auto* job = new Job{core_, Notification{std::move(tag), std::move(summary), std::move(body)}};
  g_main_context_invoke_full(
      core_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (!job->core->closed) job->core->take(std::move(job->notification));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

void DesktopNotifier::chime() {
  g_main_context_invoke_full(
      core_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& core = *static_cast<std::shared_ptr<Core>*>(data);
        if (!core->closed) core->sound_once_a_burst();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Core>(core_), [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); });
}

}  // namespace orvalis_gui
