// The relay subscription loop over TLS, against a loopback server whose certificates come
// from a certificate authority made for the test run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>

#include "log_capture.hpp"
#include "subscription_harness.hpp"
#include "test_ws_server.hpp"

namespace {

namespace fs = std::filesystem;
using orvalis::book::DepthOperation;
using orvalis::book::DepthUpdate;
using orvalis::book::Side;
using orvalis::testing::Client;
using orvalis::testing::kDeadline;
using orvalis::testing::LogCapture;
using orvalis::testing::LogLine;
using orvalis::testing::TestWsServer;
using orvalis::testing::WsSession;
using Level = spdlog::level::level_enum;

// The tests look for this text in the info log: the accepted cases expect it once, the refused
// ones not at all.
const std::string kConnected = "L2 WS connected, subscribed to AAPL";

// A throwaway certificate authority and three server certificates: one it issued for
// localhost and 127.0.0.1, one it issued for another name, and one self-signed for
// localhost and 127.0.0.1. The authority is the only one the client trusts.
class RelayTls : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so RelayTlsRefused gets a new directory,
  // authority and keys of its own. The authority comes first, because its key signs the
  // certificates in the loop.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/orvalis-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    // -nodes leaves the private keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const auto in = [](const std::string& name) { return (dir_ / name).string(); };
    // ASSERT_EQ needs a function returning void and returns from this lambda alone: a failed
    // command is recorded with its text, and the commands after it still run.
    const auto run = [](const std::string& command) {
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    run(fmt::format("openssl req -x509 {} -keyout {} -out {} -days 2 -subj '/CN=Orvalis Test CA' "
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
                    ec, in("ca.key"), in("ca.pem")));
    // Each certificate takes three steps: a key with a signing request, a file naming the hosts,
    // and the authority's signature. The names go through -extfile because they are not part of
    // the request.
    for (const auto& [name, san] : {std::pair{"good", "DNS:localhost,IP:127.0.0.1"}, std::pair{"elsewhere", "DNS:elsewhere.invalid"}}) {
      run(fmt::format("openssl req {} -keyout {} -out {} -subj /CN={}", ec, in(std::string(name) + ".key"),
                      in(std::string(name) + ".csr"), name));
      std::ofstream(in(std::string(name) + ".ext")) << "subjectAltName=" << san << "\n";
      run(fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -days 2 -out {} -extfile {}",
                      in(std::string(name) + ".csr"), in("ca.pem"), in("ca.key"), in(std::string(name) + ".pem"),
                      in(std::string(name) + ".ext")));
    }
    // Carries the same names as "good", so its issuer is the one thing the client can object to.
    run(fmt::format("openssl req -x509 {} -keyout {} -out {} -days 2 -subj /CN=localhost "
                    "-addext subjectAltName=DNS:localhost,IP:127.0.0.1",
                    ec, in("self.key"), in("self.pem")));
    // Read when each connection attempt makes its TLS context.
    ::setenv("SSL_CERT_FILE", in("ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir_.c_str(), 1);  // no hashed certificates: nothing else trusted
  }

  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    // With an error_code, remove_all reports a failed clean-up there instead of throwing out of
    // the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Turns a stem into its certificate and key, in that order: "good" gives good.pem and good.key.
  static TestWsServer::TlsFiles files(const std::string& name) {
    return {(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
  }

  static inline fs::path dir_;
};

// Subscribes, then sends one depth record.
void serve_one_depth(WsSession& s) {
  // Waits for the client's subscription, so the record cannot go out ahead of it.
  s.read_text();
  // Tests compare this with DepthUpdate{1, Insert, Bid, 1.5, 10, ""}: operation 0 is an insert,
  // and the last field stays empty.
  s.write_text(R"({"type":"depth","position":1,"operation":0,"side":"bid","price":1.5,"size":10})");
  // Keeps the handler from returning right after the record; it waits here for the client's next
  // message or the end of the connection.
  s.read();
}

TEST_F(RelayTls, ServerCertifiedByATrustedAuthorityIsAccepted) {
  LogCapture log;
  std::promise<std::string> sni;
  TestWsServer server(
      [&](WsSession& s) {
        // A promise takes one value and throws on a second, so a reconnecting client's later
        // sessions must not set it again.
        if (s.index() == 0) sni.set_value(s.server_name());
        serve_one_depth(s);
      },
      files("good"));
  ASSERT_TRUE(server.url().starts_with("wss://127.0.0.1:"));
  Client client(server.url());
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1)) << log.dump();
  EXPECT_EQ(client.next_depth(), (DepthUpdate{1, DepthOperation::Insert, Side::Bid, 1.5, 10, ""}));
  EXPECT_EQ(log.count(Level::info, kConnected), 1u);
  auto fut = sni.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  // TLS server name indication carries host names, not literal addresses, so the server sees an
  // empty name for 127.0.0.1.
  EXPECT_EQ(fut.get(), "") << "an address is not a server name";
}

// Only where "localhost" names 127.0.0.1 alone, so the test never reaches another address.
bool localhost_is_only_127_0_0_1() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", "443", &hints, &found) != 0) return false;
  bool only = found != nullptr;
  for (auto* a = found; a; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // The family is tested before the address is read through `in`, which is valid for IPv4
    // entries alone. s_addr is in network byte order, hence htonl.
    only = only && a->ai_family == AF_INET && in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  ::freeaddrinfo(found);
  return only;
}

TEST_F(RelayTls, HostNameIsSentAndCheckedAgainstTheCertificate) {
  if (!localhost_is_only_127_0_0_1()) GTEST_SKIP() << "localhost also names other addresses here";
  std::promise<std::string> sni;
  TestWsServer server(
      [&](WsSession& s) {
        if (s.index() == 0) sni.set_value(s.server_name());
        serve_one_depth(s);
      },
      files("good"));
  LogCapture log;
  Client client(fmt::format("wss://localhost:{}/api/ws/l2", server.port()));
  ASSERT_TRUE(log.wait_for_count(Level::info, kConnected, 1)) << log.dump();
  EXPECT_EQ(client.next_depth(), (DepthUpdate{1, DepthOperation::Insert, Side::Bid, 1.5, 10, ""}));
  auto fut = sni.get_future();
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(fut.get(), "localhost");
}

struct Refusal {
  const char* name;
  const char* certificate;
  const char* host;    // as the URL names the server
  const char* reason;  // the certificate check's own words in the line
};

// RelayTls already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RelayTlsRefused : public RelayTls, public ::testing::WithParamInterface<Refusal> {};

// Refused, and the line says why: the certificate's issuer, or the name or address it does
// not carry.
TEST_P(RelayTlsRefused, ConnectionFailsSayingWhyAndIsRetried) {
  const Refusal& refusal = GetParam();
  if (std::string_view(refusal.host) == "localhost" && !localhost_is_only_127_0_0_1()) {
    GTEST_SKIP() << "localhost also names other addresses here";
  }
  LogCapture log;
  TestWsServer server(serve_one_depth, files(refusal.certificate));
  Client client(fmt::format("wss://{}:{}/api/ws/l2?api_key=TOPSECRET", refusal.host, server.port()));
  // A failed attempt logs two warnings, the reason and then the coming retry. Waiting for both
  // lets the checks below index lines[0] and lines[1].
  ASSERT_TRUE(log.wait_until([](const auto& lines) {
    int warnings = 0;
    for (const auto& l : lines) warnings += l.level == Level::warn;
    return warnings >= 2;
  }));
  const auto lines = log.lines();
  // The key in the URL must appear masked as ***; the loop further down checks that the real one
  // is in no line at all.
  const std::string prefix =
      fmt::format("L2 WS connect failed (wss://{}:{}/api/ws/l2?api_key=***): ", refusal.host, server.port());
  EXPECT_TRUE(lines[0].text.starts_with(prefix)) << lines[0].text;
  EXPECT_NE(lines[0].text.find("certificate verify failed"), std::string::npos) << lines[0].text;
  EXPECT_TRUE(lines[0].text.ends_with(fmt::format("({})", refusal.reason))) << lines[0].text;
  EXPECT_EQ(lines[1].text, "L2 WS disconnected, reconnecting in 5s...");
  for (const auto& l : lines) EXPECT_EQ(l.text.find("TOPSECRET"), std::string::npos);
  // The client breaks off during the TLS handshake, so no WebSocket session may have begun.
  EXPECT_EQ(server.sessions(), 0);
  EXPECT_EQ(log.count(Level::info, kConnected), 0u);
}

// "elsewhere" is signed by the trusted authority, so its two cases fail on the name check alone:
// once against an address, once against a host name, each with its own wording.
INSTANTIATE_TEST_SUITE_P(
    Certificates, RelayTlsRefused,
    ::testing::Values(Refusal{"SelfSigned", "self", "127.0.0.1", "self-signed certificate"},
                      Refusal{"WrongAddress", "elsewhere", "127.0.0.1", "IP address mismatch"},
                      Refusal{"WrongHostName", "elsewhere", "localhost", "hostname mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
