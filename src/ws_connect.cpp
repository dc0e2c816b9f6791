/*
 * Turns a ws or wss URL into an open WebSocket connection and runs the reads, writes and close on
 * it. The URL is first split into the parts that the resolver and the handshakes need; then come
 * name lookup, TCP connect, for wss a TLS handshake, and the WebSocket handshake, each relying on
 * the one before. The finished stream, plain or TLS, is handed over behind one abstract interface,
 * so callers never see which it is. Failures travel as error codes or texts, and after a failed
 * asynchronous step the task's cancellation state decides whether to throw instead.
 */
#include "ws_connect.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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

#include "frame_buffered_stream.hpp"

namespace orvalis::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Completes with a tuple that starts with the error code instead of throwing, which is why the
// results below are unpacked with structured bindings.
constexpr auto use_result = asio::as_tuple(asio::use_awaitable);

// Operations report failures as values, so an operation aborted by the task's own
// cancellation would look like a network failure. Called after every failed operation.
asio::awaitable<void> throw_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  // With no cancellation requested this returns normally, and the caller goes on to report its own
  // error code.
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
  // The parsed view refers to the characters of `url`, so Endpoint keeps its own strings, which
  // outlive this call.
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
  // The encoded host keeps the brackets of an IPv6 literal, without which its colons would run
  // into the port. A port is added only if the URL named one, even when it is the default.
  e.host_header = std::string(u.encoded_host());
  if (explicit_port) e.host_header += ":" + e.port;
  // The request line needs a path, so an empty one becomes "/". Path and query stay
  // percent-encoded because they are sent as they are; a fragment is left out.
  e.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) e.target += "?" + std::string(u.encoded_query());
  return {std::move(e), {}};
}

// Only parses the text and looks nothing up. It expects an IPv6 address without brackets, the form
// Endpoint::host has.
bool is_ip_address(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// The TLS error text, with the certificate check's own reason when that is what failed.
std::string tls_error_text(const error_code& ec, SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  // X509_V_OK here means that the certificate check recorded no error, so the handshake error
  // stands alone.
  if (verify == X509_V_OK) return ec.message();
  return fmt::format("{} ({})", ec.message(), X509_verify_cert_error_string(verify));
}

ConnectResult failed(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

// Hides the concrete stream type from WsConnection. Implementations hand back raw error codes;
// WsConnection adds the cancellation check and builds the Message.
class WsConnection::Stream {
 public:
  virtual ~Stream() = default;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> read(beast::flat_buffer& buffer) = 0;
  // Two levels of result: an empty optional means nothing was read, a held code without error
  // means a message is in the buffer, and a held error means the read failed.
  virtual std::optional<error_code> read_now(beast::flat_buffer& buffer) = 0;
  virtual bool got_text() const = 0;
  // The write refers to the caller's bytes, so they must stay alive and unchanged until it has
  // completed.
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> write_text(std::string_view text) = 0;
  virtual asio::awaitable<std::tuple<error_code>> close() = 0;
};

namespace {

// A WebSocket stream over TCP (`context` null) or over TLS (`context` the one it uses).
template <class Ws>
class StreamOf final : public WsConnection::Stream {
 public:
  // The arguments after the context go to the WebSocket stream's constructor: the executor alone
  // for TCP, the executor and the TLS context for TLS.
  template <class... Args>
  explicit StreamOf(std::unique_ptr<ssl::context> context, Args&&... args)
      : context_(std::move(context)), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }

  asio::awaitable<std::tuple<error_code, std::size_t>> read(beast::flat_buffer& buffer) override {
    return ws_.async_read(buffer, use_result);
  }

  std::optional<error_code> read_now(beast::flat_buffer& buffer) override {
    error_code ec;
    if (!read_if_ready(ws_, buffer, ec)) return std::nullopt;
    return ec;
  }

  bool got_text() const override { return ws_.got_text(); }

  asio::awaitable<std::tuple<error_code, std::size_t>> write_text(std::string_view text) override {
    ws_.text(true);
    return ws_.async_write(asio::buffer(text.data(), text.size()), use_result);
  }

  asio::awaitable<std::tuple<error_code>> close() override {
    // The closing handshake waits for the server's Close frame; a server that never
    // answers must not hold the caller for ever.
    websocket::stream_base::timeout limits;
    // The current options are read first so that only the handshake limit changes. Beast applies
    // that limit to the closing handshake too, and it has to be set before async_close starts.
    ws_.get_option(limits);
    limits.handshake_timeout = WsConnection::kCloseReplyLimit;
    ws_.set_option(limits);
    return ws_.async_close(websocket::close_reason{}, use_result);
  }

 private:
  std::unique_ptr<ssl::context> context_;  // declared first: outlives the stream using it
  Ws ws_;
};

using PlainStream = StreamOf<websocket::stream<FrameBufferedStream<beast::tcp_stream>>>;
using TlsStream = StreamOf<websocket::stream<FrameBufferedStream<beast::ssl_stream<beast::tcp_stream>>>>;

}  // namespace

// This and the next three are defined here because destroying a unique_ptr<Stream> needs the
// complete Stream type, which the header only declares.
WsConnection::WsConnection(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

asio::awaitable<WsConnection::Message> WsConnection::read(beast::flat_buffer& buffer) {
  auto [ec, bytes] = co_await stream_->read(buffer);
  (void)bytes;
  // The check comes before the result is built, so a cancelled task leaves by exception and does
  // not see an ordinary read error.
  if (ec) co_await throw_if_cancelled();
  co_return Message{ec, !ec && stream_->got_text()};
}

std::optional<WsConnection::Message> WsConnection::read_now(beast::flat_buffer& buffer) {
  const auto ec = stream_->read_now(buffer);
  // This tests the optional, not the error code: empty means that the caller has to await read().
  // No cancellation check follows, since this function is not a coroutine and cannot await one.
  if (!ec) return std::nullopt;
  return Message{*ec, !*ec && stream_->got_text()};
}

asio::awaitable<error_code> WsConnection::write_text(std::string_view text) {
  auto [ec, bytes] = co_await stream_->write_text(text);
  (void)bytes;
  if (ec) co_await throw_if_cancelled();
  co_return ec;
}

asio::awaitable<error_code> WsConnection::close() {
  auto [ec] = co_await stream_->close();
  if (ec) co_await throw_if_cancelled();
  co_return ec;
}

asio::awaitable<ConnectResult> connect_websocket(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed.endpoint) co_return failed(std::move(parsed.error));
  // Refers into `parsed`, which lives in the coroutine frame and so stays valid across the
  // suspensions below.
  const Endpoint& endpoint = *parsed.endpoint;
  const auto ex = co_await asio::this_coro::executor;

  tcp::resolver resolver(ex);
  auto [resolve_ec, addresses] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_result);
  if (resolve_ec) {
    co_await throw_if_cancelled();
    co_return failed(fmt::format("cannot resolve {}: {}", endpoint.host, resolve_ec.message()));
  }

  if (!endpoint.tls) {
    auto stream = std::make_unique<PlainStream>(nullptr, ex);
    auto& ws = stream->ws();
    // Tries the resolved addresses in turn until one accepts. On this or a later failure the early
    // return destroys `stream`, and the socket with it.
    auto [connect_ec, peer] = co_await beast::get_lowest_layer(ws).async_connect(addresses, use_result);
    (void)peer;
    if (connect_ec) {
      co_await throw_if_cancelled();
      co_return failed(connect_ec.message());
    }
    auto [handshake_ec] = co_await ws.async_handshake(endpoint.host_header, endpoint.target, use_result);
    if (handshake_ec) {
      co_await throw_if_cancelled();
      co_return failed(fmt::format("WebSocket handshake: {}", handshake_ec.message()));
    }
    // The opening handshake is an HTTP exchange and WebSocket frames follow only after it, so
    // framing starts once the handshake has succeeded.
    ws.next_layer().start_framing();
    co_return ConnectResult{WsConnection(std::move(stream)), {}};
  }

  // A context per connection reads the certificate authorities afresh, so SSL_CERT_FILE and
  // SSL_CERT_DIR set before a connection attempt take effect for it.
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code setup_ec;
  context->set_default_verify_paths(setup_ec);
  // Runs only if the paths were set, so the first error is the one reported. Without verify_peer a
  // client would accept a certificate that fails the check.
  if (!setup_ec) context->set_verify_mode(ssl::verify_peer, setup_ec);
  if (setup_ec) co_return failed(fmt::format("TLS setup: {}", setup_ec.message()));

  // Moving the unique_ptr passes on ownership but leaves the context where it is, so this
  // reference stays valid for the stream built from it.
  auto& context_ref = *context;
  auto stream = std::make_unique<TlsStream>(std::move(context), ex, context_ref);
  auto& ws = stream->ws();
  // Two layers down: the WebSocket stream wraps the frame buffer, which wraps the TLS stream.
  auto& tls = ws.next_layer().next_layer();
  // Server Name Indication carries host names only; an address literal is not sent.
  if (!is_ip_address(endpoint.host) && SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1) {
    co_return failed("TLS setup: cannot set the server name");
  }
  // Chain verification alone would accept a valid certificate issued for another host; this also
  // matches it against the URL's host. It must be in place before the TLS handshake, which runs
  // the check.
  tls.set_verify_callback(ssl::host_name_verification(endpoint.host), setup_ec);
  if (setup_ec) co_return failed(fmt::format("TLS setup: {}", setup_ec.message()));

  auto [connect_ec, peer] = co_await beast::get_lowest_layer(ws).async_connect(addresses, use_result);
  (void)peer;
  if (connect_ec) {
    co_await throw_if_cancelled();
    co_return failed(connect_ec.message());
  }
  auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_result);
  if (tls_ec) {
    co_await throw_if_cancelled();
    // The reason is read from the TLS session, so the text is built while `stream` still owns it.
    co_return failed(fmt::format("TLS handshake: {}", tls_error_text(tls_ec, tls.native_handle())));
  }
  auto [handshake_ec] = co_await ws.async_handshake(endpoint.host_header, endpoint.target, use_result);
  if (handshake_ec) {
    co_await throw_if_cancelled();
    co_return failed(fmt::format("WebSocket handshake: {}", handshake_ec.message()));
  }
  ws.next_layer().start_framing();
  co_return ConnectResult{WsConnection(std::move(stream)), {}};
}

}  // namespace orvalis::net
