#include "transport/ws_connection.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>
#include <tuple>
#include <utility>

#include "transport/bounded_teardown.hpp"
#include "transport/frame_buffered_stream.hpp"

namespace orvalis::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_result = asio::as_tuple(asio::use_awaitable);

// The same for the operations of an open connection, which see the task's cancellation
// through CloseOnCancel (`slot`).
auto use_result_on(asio::cancellation_slot slot) { return asio::bind_cancellation_slot(slot, use_result); }

// Operations report failures as values, so an operation aborted by the task's own
// cancellation would look like a network failure. Called after every failed operation.
asio::awaitable<void> throw_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// Where and how to connect, taken from the URL.
struct Endpoint {
  bool tls = false;
  std::string host;         // name or address to resolve; IPv6 without brackets
  std::string port;         // service for the resolver
  std::string host_header;  // Host of the opening handshake
  std::string target;       // path and query of the opening handshake
};

struct ParsedUrl {
  std::optional<Endpoint> endpoint;
  std::string error;
};

ParsedUrl parse_url(std::string_view url) {
  if (url.empty()) return {std::nullopt, "empty URL"};
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {std::nullopt, fmt::format("invalid URL: {}", parsed.error().message())};
  const boost::urls::url_view& u = *parsed;

  Endpoint e;
  switch (u.scheme_id()) {
    case boost::urls::scheme::ws:
      e.tls = false;
      break;
    case boost::urls::scheme::wss:
      e.tls = true;
      break;
    default:
      return {std::nullopt,
              fmt::format("unsupported URL scheme \"{}\" (only ws and wss are supported)",
                          std::string_view(u.scheme()))};
  }
  e.host = u.host_address();
  if (e.host.empty()) return {std::nullopt, "invalid URL: no host"};
  const bool explicit_port = u.has_port() && !u.port().empty();
  e.port = explicit_port ? std::string(u.port()) : (e.tls ? "443" : "80");
  e.host_header = std::string(u.encoded_host());
  if (explicit_port) e.host_header += ":" + e.port;
  e.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) e.target += "?" + std::string(u.encoded_query());
  return {std::move(e), {}};
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// The TLS error text, with the certificate check's own reason when that is what failed.
std::string tls_error_text(const error_code& ec, SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify == X509_V_OK) return ec.message();
  return fmt::format("{} ({})", ec.message(), X509_verify_cert_error_string(verify));
}

ConnectResult failed(std::string error) { return {std::nullopt, std::move(error)}; }

// What a failed opening step says; a step cut short by the deadline says so plainly.
std::string step_error(std::string_view step, const error_code& ec, std::chrono::milliseconds open_limit) {
  if (ec == beast::error::timeout) {
    return fmt::format("{}: no answer within {:g} s", step, static_cast<double>(open_limit.count()) / 1000.0);
  }
  if (step == "connect") return ec.message();
  return fmt::format("{}: {}", step, ec.message());
}

// A link that dies without a word (a cable pulled, a NAT entry dropped) is found by the
// kernel's probes instead of leaving a read waiting for ever. The user timeout bounds the
// same wait while data of ours is unacknowledged. Failures leave the defaults in place.
void enable_keepalive(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(Keepalive::kIdle.count());
  const int interval = static_cast<int>(Keepalive::kInterval.count());
  const int count = Keepalive::kCount;
  const unsigned user_timeout_ms =
      static_cast<unsigned>(std::chrono::milliseconds(Keepalive::kIdle + Keepalive::kInterval * count).count());
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

}  // namespace

class WsConnection::Stream {
 public:
  virtual ~Stream() = default;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> read(beast::flat_buffer& buffer,
                                                                   asio::cancellation_slot slot) = 0;
  virtual std::optional<error_code> read_now(beast::flat_buffer& buffer) = 0;
  virtual bool got_text() const = 0;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> write_text(std::string_view text,
                                                                         asio::cancellation_slot slot) = 0;
  virtual asio::awaitable<std::tuple<error_code>> close(asio::cancellation_slot slot) = 0;
  virtual void on_control_frame(std::function<void()> seen) = 0;
  virtual void close_socket() = 0;
};

namespace {

// A WebSocket stream over TCP (`context` null) or over TLS (`context` the one it uses).
template <class Ws, bool Tls>
class StreamOf final : public WsConnection::Stream {
 public:
  static constexpr bool kTls = Tls;

  template <class... Args>
  explicit StreamOf(std::unique_ptr<ssl::context> context, Args&&... args)
      : context_(std::move(context)), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }

  asio::awaitable<std::tuple<error_code, std::size_t>> read(beast::flat_buffer& buffer,
                                                           asio::cancellation_slot slot) override {
    return ws_.async_read(buffer, use_result_on(slot));
  }

  std::optional<error_code> read_now(beast::flat_buffer& buffer) override {
    error_code ec;
    if (!read_if_ready(ws_, buffer, ec)) return std::nullopt;
    return ec;
  }

  bool got_text() const override { return ws_.got_text(); }

  asio::awaitable<std::tuple<error_code, std::size_t>> write_text(std::string_view text,
                                                                 asio::cancellation_slot slot) override {
    ws_.text(true);
    return ws_.async_write(asio::buffer(text.data(), text.size()), use_result_on(slot));
  }

  void on_control_frame(std::function<void()> seen) override {
    ws_.control_callback([seen = std::move(seen)](websocket::frame_type, beast::string_view) { seen(); });
  }

  asio::awaitable<std::tuple<error_code>> close(asio::cancellation_slot slot) override {
    return ws_.async_close(websocket::close_reason{}, use_result_on(slot));
  }

  void close_socket() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<ssl::context> context_;  // declared first: outlives the stream using it
  Ws ws_;
};

using PlainStream = StreamOf<websocket::stream<FrameBufferedStream<beast::tcp_stream>>, false>;
using TlsStream = StreamOf<websocket::stream<FrameBufferedStream<beast::ssl_stream<beast::tcp_stream>>>, true>;

// The opening of a connection, the same for both kinds of stream: TCP connect, then for TLS
// its handshake, then the WebSocket handshake, all under one deadline.
template <class Stream>
asio::awaitable<ConnectResult> open_stream(std::unique_ptr<Stream> stream, const Endpoint& endpoint,
                                           const tcp::resolver::results_type& addresses,
                                           std::chrono::milliseconds open_limit) {
  auto& ws = stream->ws();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_after(open_limit);  // covers every read and write until expires_never()

  auto [connect_ec, peer] = co_await tcp_layer.async_connect(addresses, use_result);
  (void)peer;
  if (connect_ec) {
    co_await throw_if_cancelled();
    co_return failed(step_error("connect", connect_ec, open_limit));
  }
  enable_keepalive(tcp_layer.socket());

  if constexpr (Stream::kTls) {
    auto& tls = ws.next_layer().next_layer();
    auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_result);
    if (tls_ec) {
      co_await throw_if_cancelled();
      co_return failed(tls_ec == beast::error::timeout
                           ? step_error("TLS handshake", tls_ec, open_limit)
                           : fmt::format("TLS handshake: {}", tls_error_text(tls_ec, tls.native_handle())));
    }
  }

  websocket::response_type response;
  auto [handshake_ec] = co_await ws.async_handshake(response, endpoint.host_header, endpoint.target, use_result);
  if (handshake_ec) {
    co_await throw_if_cancelled();
    // A relay that refuses the upgrade says why in its HTTP status (401 for a wrong key): the
    // status is what the trader needs in the log, not the bare "declined".
    if (handshake_ec == websocket::error::upgrade_declined && response.result_int() != 0) {
      co_return failed(fmt::format("WebSocket handshake: the server answered HTTP {} {}", response.result_int(),
                                   std::string_view(response.reason())));
    }
    co_return failed(step_error("WebSocket handshake", handshake_ec, open_limit));
  }
  tcp_layer.expires_never();
  // Our own closing handshake waits for the server's Close frame; a server that never
  // answers must not hold the caller for ever. (The end of the transport after the Close
  // frames, whoever started, has a deadline of its own: bounded_teardown.hpp.)
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = WsConnection::kCloseReplyLimit;
  limits.idle_timeout = websocket::stream_base::none();  // a quiet symbol is no fault
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.next_layer().start_framing();
  co_return ConnectResult{WsConnection(std::move(stream)), {}};
}

// While it lives, a cancellation of the calling task closes the connection's socket, then
// reaches the operation (bound to slot()). Beast alone does not end every operation it is
// cancelled in: a read that met the server's Close frame waits in the transport's teardown,
// where the task's cancellation never reached it. The closed socket ends whatever waits on
// the network; the cancellation ends an operation that waits for another inside Beast (a
// close waiting for a read that is failing the connection, which waits for the close).
class CloseOnCancel {
 public:
  CloseOnCancel(asio::cancellation_slot task, WsConnection::Stream& stream) : task_(task) {
    if (task_.is_connected()) {
      task_.assign([this, &stream](asio::cancellation_type type) {
        stream.close_socket();
        operation_.emit(type);
      });
    }
  }
  ~CloseOnCancel() {
    if (task_.is_connected()) task_.clear();
  }
  CloseOnCancel(const CloseOnCancel&) = delete;
  CloseOnCancel& operator=(const CloseOnCancel&) = delete;

  asio::cancellation_slot slot() { return operation_.slot(); }

 private:
  asio::cancellation_slot task_;
  asio::cancellation_signal operation_;
};

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

asio::awaitable<WsConnection::Message> WsConnection::read(beast::flat_buffer& buffer) {
  CloseOnCancel guard((co_await asio::this_coro::cancellation_state).slot(), *stream_);
  auto [ec, bytes] = co_await stream_->read(buffer, guard.slot());
  (void)bytes;
  if (ec) co_await throw_if_cancelled();
  co_return Message{ec, !ec && stream_->got_text()};
}

std::optional<WsConnection::Message> WsConnection::read_now(beast::flat_buffer& buffer) {
  const auto ec = stream_->read_now(buffer);
  if (!ec) return std::nullopt;
  return Message{*ec, !*ec && stream_->got_text()};
}

asio::awaitable<error_code> WsConnection::write_text(std::string_view text) {
  CloseOnCancel guard((co_await asio::this_coro::cancellation_state).slot(), *stream_);
  auto [ec, bytes] = co_await stream_->write_text(text, guard.slot());
  (void)bytes;
  if (ec) co_await throw_if_cancelled();
  co_return ec;
}

void WsConnection::on_control_frame(std::function<void()> seen) { stream_->on_control_frame(std::move(seen)); }

namespace {

asio::awaitable<error_code> close_stream(WsConnection::Stream& stream) {
  CloseOnCancel guard((co_await asio::this_coro::cancellation_state).slot(), stream);
  auto [ec] = co_await stream.close(guard.slot());
  if (ec) co_await throw_if_cancelled();
  co_return ec;
}

}  // namespace

asio::awaitable<error_code> WsConnection::close() {
  // Beast's own limits end a close whose server does not answer, and the transport's end
  // after the answer. This one ends a close that waits inside Beast for a read that is
  // failing the connection at the same moment (a frame it must refuse), which waits for
  // the close in its turn.
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseReplyLimit + kTeardownLimit);
  const auto first = co_await (close_stream(*stream_) || limit.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return beast::error::timeout;
  co_return std::get<0>(first);
}

asio::awaitable<ConnectResult> connect_websocket(std::string url, std::chrono::milliseconds open_limit) {
  auto parsed = parse_url(url);
  if (!parsed.endpoint) co_return failed(std::move(parsed.error));
  const Endpoint& endpoint = *parsed.endpoint;
  const auto ex = co_await asio::this_coro::executor;

  tcp::resolver resolver(ex);
  auto [resolve_ec, addresses] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_result);
  if (resolve_ec) {
    co_await throw_if_cancelled();
    co_return failed(fmt::format("cannot resolve {}: {}", endpoint.host, resolve_ec.message()));
  }

  if (!endpoint.tls) {
    co_return co_await open_stream(std::make_unique<PlainStream>(nullptr, ex), endpoint, addresses, open_limit);
  }

  // A context per connection reads the certificate authorities afresh, so SSL_CERT_FILE and
  // SSL_CERT_DIR set before a connection attempt take effect for it.
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code setup_ec;
  context->set_default_verify_paths(setup_ec);
  if (!setup_ec) context->set_verify_mode(ssl::verify_peer, setup_ec);
  if (setup_ec) co_return failed(fmt::format("TLS setup: {}", setup_ec.message()));

  auto& context_ref = *context;
  auto stream = std::make_unique<TlsStream>(std::move(context), ex, context_ref);
  auto& tls = stream->ws().next_layer().next_layer();
  // Server Name Indication carries host names only; an address literal is not sent.
  if (!is_ip_address(endpoint.host) && SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1) {
    co_return failed("TLS setup: cannot set the server name");
  }
  // OpenSSL's own check of the name (or address) against the certificate, in its chain
  // verification: a mismatch is reported as one ("hostname mismatch").
  if (SSL_set1_host(tls.native_handle(), endpoint.host.c_str()) != 1) {
    co_return failed("TLS setup: cannot set the host name to verify");
  }
  co_return co_await open_stream(std::move(stream), endpoint, addresses, open_limit);
}

}  // namespace orvalis::net
