#include "window_requests.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "domain/symbol.hpp"
#include "util/log.hpp"
#include "util/token_bucket.hpp"

namespace orvalis_gui {

namespace {

constexpr GDBusConnectionFlags kBusConnection = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// Where the session bus listens, found the way the desktop announces it. GIO's own lookup
// would fall back to starting a bus ("autolaunch:"), which a program asking for a window
// must never do.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return std::nullopt;
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// The names under which the requests are served, made from the application id.
struct BusNames {
  std::string name;       // com.example.App
  std::string path;       // /com/example/App
  std::string interface;  // com.example.App.WindowRequests

  explicit BusNames(const std::string& app_id)
      : name(app_id), path("/" + app_id), interface(app_id + ".WindowRequests") {
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
  }
  bool valid() const {
    return g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str()) &&
           g_variant_is_object_path(path.c_str()) && g_dbus_is_interface_name(interface.c_str());
  }
};

constexpr const char* kMethod = "OpenWindow";

// A request's symbol longer than this is refused without being read further; one that
// passes is trimmed and checked as every symbol is.
constexpr std::size_t kMaxRequestBytes = 1024;

// The symbol to ask for or to open a window on, trimmed and upper-cased; or why not.
struct RequestedSymbol {
  std::string symbol;
  std::optional<std::string> refusal;
};
RequestedSymbol read_symbol(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return {{}, orvalis::domain::symbol_refusal(text)};
  RequestedSymbol out{orvalis::domain::normalize_symbol(text), std::nullopt};
  out.refusal = orvalis::domain::symbol_refusal(out.symbol);
  return out;
}

// A refusal's text from the other side, fit for a log line: control characters replaced.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

GDBusNodeInfo* interface_description(const std::string& interface) {
  const std::string xml = "<node><interface name='" + interface + "'><method name='" + kMethod +
                          "'><arg type='s' name='symbol' direction='in'/>"
                          "<arg type='b' name='opened' direction='out'/></method></interface></node>";
  return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
}

// One request_window call, from connecting to the answer.
struct RequestExchange {
  const BusNames& names;
  const std::string& symbol;
  int timeout_ms;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  bool done = false;
  WindowRequests::Answer answer{};
};

void request_answered(GObject* source, GAsyncResult* result, gpointer data) {
  using Outcome = WindowRequests::Answer::Outcome;
  auto* call = static_cast<RequestExchange*>(data);
  call->done = true;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // The owner's refusals; anything else (nobody owns the name, the deadline) is no answer.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED)) {
      g_dbus_error_strip_remote_error(error);
      call->answer = {Outcome::Refused, printable(error->message != nullptr ? error->message : "")};
    }
    g_error_free(error);
    return;
  }
  gboolean opened = FALSE;
  g_variant_get(reply, "(b)", &opened);
  if (opened != FALSE) call->answer.outcome = Outcome::Opened;
  g_variant_unref(reply);
}

void request_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RequestExchange*>(data);
  call->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (call->connection == nullptr) {
    call->done = true;
    return;
  }
  // Never started by the bus on demand: only a program already running takes requests.
  g_dbus_connection_call(call->connection, call->names.name.c_str(), call->names.path.c_str(),
                         call->names.interface.c_str(), kMethod, g_variant_new("(s)", call->symbol.c_str()),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call->timeout_ms,
                         call->cancellable, request_answered, call);
}

}  // namespace

struct WindowRequests::State {
  State(std::string app_id, Handler on_request) : names(app_id), handler(std::move(on_request)) {}
  ~State() {
    g_object_unref(cancellable);
    if (description != nullptr) g_dbus_node_info_unref(description);
  }

  // How GLib's callbacks reach the state: weakly, each through a reference of its own.
  using Ref = std::weak_ptr<State>;
  static void free_ref(gpointer data) { delete static_cast<Ref*>(data); }

  void connected(GDBusConnection* bus, const std::shared_ptr<State>& self);
  void answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);

  const BusNames names;
  const Handler handler;
  GCancellable* cancellable = g_cancellable_new();
  GDBusNodeInfo* description = nullptr;
  // Main thread only.
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  guint owner = 0;
  std::atomic<bool> owned{false};
  orvalis::util::TokenBucket budget{kBurst, kPerSecond};
  bool flooding = false;  // the latest request was refused for the rate: its flood is logged
};

WindowRequests::WindowRequests(std::string app_id, Handler handler)
    : state_(std::make_shared<State>(std::move(app_id), std::move(handler))) {
  const auto address = session_bus_address();
  if (!address || !state_->names.valid()) return;
  state_->description = interface_description(state_->names.interface);
  if (state_->description == nullptr) return;
  g_dbus_connection_new_for_address(
      address->c_str(), kBusConnection, nullptr, state_->cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
        if (bus == nullptr) return;  // no bus after all, or serving ended: nothing to do
        if (g_cancellable_is_cancelled((*state)->cancellable)) {
          g_object_unref(bus);
          return;
        }
        (*state)->connected(bus, *state);
      },
      new std::shared_ptr<State>(state_));
}

void WindowRequests::State::connected(GDBusConnection* bus, const std::shared_ptr<State>& self) {
  connection = bus;
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) {
        if (auto state = static_cast<Ref*>(data)->lock()) {
          state->answer(method, parameters, invocation);
        } else {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                     "The program is closing");
        }
      },
      nullptr, nullptr, {}};
  registration = g_dbus_connection_register_object(connection, names.path.c_str(), description->interfaces[0],
                                                   &vtable, new Ref(self), free_ref, nullptr);
  if (registration == 0) return;
  owner = g_bus_own_name_on_connection(
      connection, names.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        if (auto state = static_cast<Ref*>(data)->lock()) state->owned = true;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        if (auto state = static_cast<Ref*>(data)->lock()) state->owned = false;
      },
      new Ref(self), free_ref);
}

void WindowRequests::State::answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // The bus has checked the method and its argument types against the description.
  if (g_strcmp0(method, kMethod) != 0) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "No such method");
    return;
  }
  auto log = orvalis::log::get(orvalis::log::kGui);
  auto refuse = [&](gint code, const std::string& why) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, code, why.c_str());
  };
  if (!budget.take(orvalis::util::TokenBucket::Clock::now())) {
    const std::string why = "Too many window requests: at most " + std::to_string(static_cast<int>(kPerSecond)) +
                            " a second";
    if (!flooding) log->warn("Window request refused: {}", why);
    flooding = true;
    refuse(G_DBUS_ERROR_LIMITS_EXCEEDED, why);
    return;
  }
  flooding = false;

  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  const RequestedSymbol requested = read_symbol(text != nullptr ? text : "");
  if (requested.refusal) {
    log->warn("Window request refused: {}", *requested.refusal);
    refuse(G_DBUS_ERROR_INVALID_ARGS, *requested.refusal);
    return;
  }
  // An exception must not unwind into GLib's main loop; the request is refused instead.
  std::optional<std::string> refusal = "The window could not be opened";
  try {
    if (handler) refusal = handler(requested.symbol);
  } catch (const std::exception&) {
    // The refusal stands.
  }
  if (refusal) {
    log->warn("Window request refused: {}", *refusal);
    refuse(G_DBUS_ERROR_FAILED, *refusal);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
}

WindowRequests::~WindowRequests() {
  g_cancellable_cancel(state_->cancellable);
  if (state_->owner != 0) g_bus_unown_name(state_->owner);
  if (state_->registration != 0) g_dbus_connection_unregister_object(state_->connection, state_->registration);
  if (state_->connection != nullptr) {
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
  }
  state_->owned = false;
}

bool WindowRequests::owns_name() const { return state_->owned.load(); }

WindowRequests::Answer WindowRequests::request_window(const std::string& app_id, const std::string& symbol,
                                                      std::chrono::milliseconds deadline) {
  // The running program would refuse a symbol that is no symbol: it is not sent.
  const RequestedSymbol requested = read_symbol(symbol);
  if (requested.refusal) return {Answer::Outcome::Refused, *requested.refusal};
  const BusNames names(app_id);
  const auto address = session_bus_address();
  if (!address || !names.valid()) return {};

  // The exchange runs on a main context of its own, so it works on any thread, with or
  // without a running main loop; the deadline cancels whatever is left of it.
  RequestExchange exchange{names, requested.symbol, static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, deadline.count()))};

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GSource* timer = g_timeout_source_new(static_cast<guint>(exchange.timeout_ms));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      exchange.cancellable, nullptr);
  g_source_attach(timer, context);

  g_dbus_connection_new_for_address(address->c_str(), kBusConnection, nullptr, exchange.cancellable,
                                    request_connected, &exchange);
  while (!exchange.done) g_main_context_iteration(context, TRUE);

  g_source_destroy(timer);
  g_source_unref(timer);
  if (exchange.connection != nullptr) {
    g_dbus_connection_close_sync(exchange.connection, nullptr, nullptr);
    g_object_unref(exchange.connection);
  }
  g_object_unref(exchange.cancellable);
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return exchange.answer;
}

}  // namespace orvalis_gui
