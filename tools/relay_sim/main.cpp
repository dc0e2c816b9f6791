// orvalis-relay-sim: a simulated relay server (depth, trades, volume, LULD bands) on
// 127.0.0.1 for the demo, the tests and the benchmarks. Run with --help for the options
// and the script format.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "event_log.hpp"
#include "flood_frames.hpp"
#include "script_file.hpp"
#include "server.hpp"
#include "sim_config.hpp"
#include "sim_options.hpp"
#include "util/regular_file.hpp"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using relay_sim::SimConfig;

// Upper bound on the distinct frames built for a flood: 10000 frames are served from a cycle of
// 4096, while a flood of 100 builds just 100.
constexpr std::size_t kFloodCycleFrames = 4096;

// Opened as the viewer's replay opens it: never waiting on a FIFO, only a regular file.
std::shared_ptr<const orvalis::recording::Recording> load_recording(const std::string& path) {
  auto opened = orvalis::util::RegularFile::open(path);
  if (const auto* error = std::get_if<orvalis::util::FileError>(&opened)) {
    throw std::runtime_error(path + ": cannot open the recording: " + error->text());
  }
  // Errors from reading the content get the path put in front here, because prepare prints the
  // message as it stands.
  try {
    return std::make_shared<const orvalis::recording::Recording>(
        orvalis::recording::read_recording(std::get<orvalis::util::RegularFile>(opened)));
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// Everything that can be wrong with the command line shows before the server listens.
std::optional<SimConfig> prepare(relay_sim::SimOptions options) {
  // A failure in either script or in the recording ends as one message on stderr and nullopt,
  // which main turns into exit code 2.
  SimConfig config;
  try {
    if (options.script) config.l2_script = relay_sim::load_script(*options.script);
    if (options.luld_script) config.luld_script = relay_sim::load_script(*options.luld_script);
    if (options.replay) config.replay = load_recording(*options.replay);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvalis-relay-sim: %s\n", e.what());
    return std::nullopt;
  }
  // Zero means no flood and leaves flood_frames null, so a cycle built here has at least one
  // frame.
  if (options.flood > 0) {
    config.flood_frames = std::make_shared<const relay_sim::FloodFrames>(
        options.seed, std::min<std::uint64_t>(options.flood, kFloodCycleFrames));
  }
  // Moved last, because the paths, the flood size and the seed are still read from options above.
  config.options = std::move(options);
  return config;
}

// Both tls_cert and tls_key must be set, since they are dereferenced here. A certificate or key
// that cannot be loaded throws, and main reports it.
std::optional<ssl::context> make_tls(const relay_sim::SimOptions& options) {
  ssl::context tls(ssl::context::tls_server);
  // Leaves TLS 1.2 and newer.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls.use_certificate_chain_file(*options.tls_cert);
  tls.use_private_key_file(*options.tls_key, ssl::context::pem);
  return tls;
}

}  // namespace

// Exit codes: 2 for a bad script, recording, certificate or key, 1 when the port cannot be taken,
// 0 after a stop signal; parse_options supplies its own when it returns an int.
int main(int argc, char** argv) {
  auto parsed = relay_sim::parse_options(argc, argv);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  auto config = prepare(std::get<relay_sim::SimOptions>(std::move(parsed)));
  if (!config) return 2;

  // Lives at function scope because the server context gets a pointer to it, which must stay valid
  // while io runs.
  std::optional<ssl::context> tls;
  if (config->options.tls_cert) {
    try {
      tls = make_tls(config->options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvalis-relay-sim: TLS certificate or key: %s\n", e.what());
      return 2;
    }
  }

  net::io_context io(1);
  net::ip::tcp::acceptor acceptor(io);
  try {
    const net::ip::tcp::endpoint local(net::ip::make_address_v4("127.0.0.1"), config->options.port);
    acceptor.open(local.protocol());
    // Has to come before bind to take effect. It lets a restarted simulator take its port while
    // old connections linger in TIME_WAIT.
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(local);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvalis-relay-sim: cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(config->options.port), e.what());
    return 1;
  }
  // The port is read back from the socket because with port 0 the system picks one.
  relay_sim::log_event("listening on 127.0.0.1:{}", acceptor.local_endpoint().port());

  relay_sim::ServerContext context{*config, {}, tls ? &*tls : nullptr};
  net::co_spawn(io, relay_sim::accept_loop(acceptor, context), net::detached);

  net::signal_set stop_signals(io, SIGINT, SIGTERM);
  // Stopping io makes run return below without waiting for open connections to finish. An error
  // code means the wait was cancelled, not that a signal came.
  stop_signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) io.stop();
  });
  io.run();
  return 0;
}
