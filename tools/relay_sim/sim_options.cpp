#include "sim_options.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "orvalis_version.hpp"

namespace relay_sim {

namespace {

// Adjacent literals join into one string, so each printed line carries its own \n. The event lines
// are spelled out by hand here; changing what the simulator prints means changing this text too.
constexpr const char* kDescription =
    "Simulated relay server for Orvalis. Listens on 127.0.0.1 only and serves two WebSocket\n"
    "endpoints: /api/ws/l2 (depth, trades, volume, contract information) and /api/ws/luld\n"
    "(LULD bands). A client subscribes with {\"action\":\"subscribe\",\"symbol\":\"SYM\"} and\n"
    "answers \"Ping\" messages with {\"action\":\"pong\"}.\n"
    "The first line on standard output is \"listening on 127.0.0.1:PORT\"; then one line per\n"
    "event: \"connection N opened PATH\", \"connection N subscribed l2|luld SYMBOL\",\n"
    "\"connection N pong\", \"connection N bad message: REASON\", \"connection N refused: ...\",\n"
    "\"connection N close frame code=none|CODE\", \"connection N closed\", \"flood done N\",\n"
    "\"connection N replay done\" (and with --flood-progress \"connection N flood sent K\").";

constexpr const char* kScriptHelp =
    "\nScripts (--script for /api/ws/l2, --luld-script for /api/ws/luld): one JSON object per\n"
    "line, played from the top for every subscription on that endpoint; blank lines and lines\n"
    "starting with # are skipped. One action per line:\n"
    "  {\"send\": {...}}            a text frame holding that JSON (numbers keep their form:\n"
    "                             100.0 stays fractional); any JSON value may be sent\n"
    "  {\"send\": \"raw text\"}       a text frame holding exactly that text (need not be JSON)\n"
    "  {\"send_binary\": \"text\"}    a binary frame\n"
    "  {\"ping\": \"payload\"}        a WebSocket ping frame (payload up to 125 bytes; true: empty)\n"
    "  {\"close\": true}            a close frame with code 1000, then the connection ends;\n"
    "                             {\"close\": 4000, \"reason\": \"bye\"} another code and a reason;\n"
    "                             {\"close\": 0} a close frame without a status code\n"
    "  {\"drop\": true}             end the TCP connection without a close frame (FIN);\n"
    "                             {\"drop\": \"reset\"} the same with a TCP reset\n"
    "  {\"hold\": true}             stop the script here, keep the connection open\n"
    "  {\"expect_pong\": true}      wait for the client's {\"action\":\"pong\"} message (each one\n"
    "                             satisfies one wait; pongs that came earlier count);\n"
    "                             \"timeout_ms\": n gives up after n ms and goes on\n"
    "  {\"expect_pong_frame\": true}\n"
    "                             the same for a WebSocket pong frame\n"
    "  {\"delay_ms\": n}            only wait\n"
    "Modifiers on any line: \"delay_ms\": n waits n ms before the action; \"conn\": n (or\n"
    "[n, m]) plays the line only for the Nth subscription on that endpoint, counted from 1\n"
    "since the simulator started; \"repeat\": n sends a send/send_binary/ping line n times.\n"
    "Waits (delay_ms, timeout_ms) are at most 2147483647 ms.\n"
    "At the end of a script the connection stays open. While a script plays on an endpoint\n"
    "nothing is generated there; --quiet also stops generation on an endpoint without one.\n"
    "Example (first connection gets a trade and is closed, the second a depth row):\n"
    "  {\"conn\": 1, \"send\": {\"type\":\"trade\",\"time\":\"10:00:00.000\",\"price\":10.5,\"size\":100}}\n"
    "  {\"conn\": 1, \"close\": true}\n"
    "  {\"conn\": 2, \"send\": {\"type\":\"depth\",\"position\":0,\"operation\":0,\"side\":\"bid\","
    "\"price\":10.4,\"size\":200}}\n"
    "\nReplay (--replay FILE): a session recording written by orvalis-gui --record FILE. Every\n"
    "subscription on /api/ws/l2 gets the recording's l2 frames of its subscribed symbol, every\n"
    "one on /api/ws/luld its luld frames, verbatim and with their recorded spacing divided by\n"
    "--speed (0: as fast as the connection takes them); the connection then stays open. A\n"
    "symbol the file has no frames of gets none (\"connection N replay has no frames for\n"
    "SYMBOL\"). A file written before frames named their symbol is served whole to every\n"
    "subscription. Connection markers are not sent. A file that is not a recording, or has a\n"
    "bad line, stops the simulator before it listens, with the line number and what is wrong.\n";

}  // namespace

// The parser keeps references to the variables bound below, so options and the local strings have
// to live until parse() has run.
std::variant<SimOptions, int> parse_options(int argc, char** argv) {
  SimOptions options;
  CLI::App app(kDescription, "orvalis-relay-sim");
  // The footer prints after the option list, which is what "format below" in the help of --script,
  // --luld-script and --replay refers to.
  app.footer(kScriptHelp);
  app.set_version_flag("--version", std::string("orvalis-relay-sim ") + orvalis::build_version::kText,
                       "Print \"orvalis-relay-sim VERSION\" and exit");

  // capture_default_str() copies the value the field holds at this moment into the help, so the
  // initialisers in SimOptions are the one place where defaults are set. A port that does not fit
  // 16 bits, such as 65536, is a parse error.
  app.add_option("--port", options.port, "TCP port on 127.0.0.1; 0 picks a free port")
      ->capture_default_str();
  auto* seed_option =
      app.add_option("--seed", options.seed, "Seed of the generated markets")->capture_default_str();
  // Both bounds are allowed: 0.01 is one message in 100 seconds. Zero is refused; --quiet is the
  // way to generate nothing.
  auto* rate_option = app.add_option("--rate", options.rate, "Generated l2 messages per second")
                          ->check(CLI::Range(0.01, 1.0e6))
                          ->capture_default_str();
  auto* luld_interval_option = app.add_option("--luld-interval-ms", options.luld_interval_ms,
                                              "Milliseconds between generated LULD messages")
                                   ->check(CLI::Range(1, 3600000))
                                   ->capture_default_str();
  // A plain string cannot tell "not given" from "given", so the option pointer is kept and its
  // count() is asked after parsing.
  std::string api_key;
  auto* key_option = app.add_option(
      "--api-key", api_key, "Refuse (HTTP 401) handshakes without this api_key query parameter");
  std::string cert;
  std::string key;
  auto* cert_option =
      app.add_option("--tls-cert", cert, "PEM certificate chain: serve wss instead of ws")
          ->check(CLI::ExistingFile);
  auto* tls_key_option = app.add_option("--tls-key", key, "PEM private key of --tls-cert")
                             ->check(CLI::ExistingFile);
  // Needed in both directions, because needs() binds only the option it is called on: a
  // certificate without a key and a key without a certificate are both refused.
  cert_option->needs(tls_key_option);
  tls_key_option->needs(cert_option);
  std::string script;
  std::string luld_script;
  auto* script_option =
      app.add_option("--script", script, "Play this script on /api/ws/l2 (format below)")
          ->check(CLI::ExistingFile);
  auto* luld_script_option = app.add_option("--luld-script", luld_script,
                                            "Play this script on /api/ws/luld (format below)")
                                 ->check(CLI::ExistingFile);
  auto* flood_option = app.add_option(
      "--flood", options.flood,
      "After an l2 subscription send N depth messages as fast as possible, print "
      "\"flood done N\" and close");
  // Only the l2 script clashes with a flood, which runs on the l2 endpoint; --luld-script can
  // still be combined with --flood.
  flood_option->excludes(script_option);
  app.add_flag("--flood-progress", options.flood_progress,
               "With --flood, print \"connection N flood sent K\" after each write: K depth "
               "messages written whole so far")
      ->needs(flood_option);
  auto* quiet_option =
      app.add_flag("--quiet", options.quiet, "Generate nothing on endpoints without a script");
  std::string replay;
  auto* replay_option =
      app.add_option("--replay", replay,
                     "Serve this session recording (orvalis-gui --record) on both endpoints "
                     "instead of a generated market (format below)")
          ->check(CLI::ExistingFile);
  // Zero is inside the range on purpose, as the value for no waiting. With --speed 2, frames
  // recorded 200 ms apart are sent 100 ms apart.
  auto* speed_option =
      app.add_option("--speed", options.speed,
                     "Replay speed: the recorded spacing is divided by X; 0 sends as fast as "
                     "the connection takes the frames")
          ->type_name("X")
          ->check(CLI::Range(0.0, 1.0e6))
          ->capture_default_str();
  // One direction only: --replay alone is fine and runs at the default speed of 1.
  speed_option->needs(replay_option);
  // A replay is the whole of what the endpoints send: nothing to generate, no script.
  for (auto* generator : {seed_option, rate_option, luld_interval_option, flood_option, script_option,
                          luld_script_option, quiet_option}) {
    // Exclusion looks at whether an option was given, not at its value: --replay with --seed 1 is
    // refused although 1 is the default. The fields of the excluded options keep their defaults in
    // the result, so a replay is recognised by options.replay being set.
    replay_option->excludes(generator);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here, since CLI11 reports them as exceptions derived from
    // ParseError. The int goes into the variant's second alternative, and the partly filled
    // options are dropped.
    return app.exit(e);
  }
  if (key_option->count() > 0) options.api_key = api_key;
  // Asking for the certificate is enough: the mutual needs() above guarantees that the key was
  // given too, so both fields are set or neither is.
  if (cert_option->count() > 0) {
    options.tls_cert = cert;
    options.tls_key = key;
  }
  // ExistingFile has only shown that the path names a file; its content has not been read at this
  // point.
  if (script_option->count() > 0) options.script = script;
  if (luld_script_option->count() > 0) options.luld_script = luld_script;
  if (replay_option->count() > 0) options.replay = replay;
  return options;
}

}  // namespace relay_sim
