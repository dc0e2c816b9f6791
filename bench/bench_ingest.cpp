// Ingest rate of the relay client on loopback. The simulated relay floods depth messages
// right after each subscription; the figure that matters is the end-to-end rate: frames
// read and parsed by the subscription loop, delivered through a depth channel of 1000
// records, and applied one by one to a depth book by a consumer task. Beside it, in the
// same run, the same flood read by bare Beast clients (reading and discarding; reading and
// parsing) and by the loop with a consumer that discards, to show where the time goes.
//
// Variant 7 is the end-to-end loop with every frame also recorded (orvalis-gui --record): its
// rate beside variant 4, and the most frames that waited in the recorder's queue at once
// against its capacity.
//
// Usage: bench_ingest [messages per run, default 2000000] [rounds, default 3] [variants, e.g. 134]
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "async/channel.hpp"
#include "async/task_handle.hpp"
#include "domain/book.hpp"
#include "domain/market_records.hpp"
#include "feeds/feed_support.hpp"
#include "feeds/relay_feed.hpp"
#include "feeds/relay_protocol.hpp"
#include "recording/session_recorder.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The simulated relay in flood mode, on a free port of 127.0.0.1, stopped on destruction.
class RelaySim {
 public:
  RelaySim(const char* path, std::uint64_t flood) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string flood_arg = std::to_string(flood);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(path, path, "--port", "0", "--flood", flood_arg.c_str(), "--quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
    char line[256];
    unsigned port = 0;
    if (!std::fgets(line, sizeof line, output_) || std::sscanf(line, "listening on 127.0.0.1:%u", &port) != 1) {
      stop();
      throw std::runtime_error("the simulated relay did not report its port");
    }
    port_ = static_cast<unsigned short>(port);
    // Its later log lines are read and dropped so it never blocks on a full pipe.
    drain_ = std::thread([f = output_] {
      char sink[4096];
      while (std::fgets(sink, sizeof sink, f)) {
      }
    });
  }
  ~RelaySim() { stop(); }

  unsigned short port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/l2"; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (output_) std::fclose(output_);
    output_ = nullptr;
  }

  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::thread drain_;
  unsigned short port_ = 0;
};

struct Run {
  std::uint64_t messages = 0;  // counted from the first one, which starts the clock
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of this process (the relay not included)
  double rate() const { return seconds > 0 ? static_cast<double>(messages - 1) / seconds : 0; }
};

// Bare Beast client: subscribes, then reads every frame until the relay closes.
using BareWs = boost::beast::websocket::stream<asio::ip::tcp::socket>;

// Connects a bare client to the relay and subscribes it, synchronously.
void open_and_subscribe(BareWs& ws, const RelaySim& sim) {
  asio::ip::tcp::resolver resolver(ws.get_executor());
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(sim.port())));
  ws.handshake("127.0.0.1:" + std::to_string(sim.port()), "/api/ws/l2");
  ws.write(asio::buffer(orvalis::feeds::subscription_message("BENCH")));
}

Run bare_client(const RelaySim& sim, std::uint64_t expected, bool parse) {
  asio::io_context ioc;
  BareWs ws(ioc);
  open_and_subscribe(ws, sim);
  boost::beast::flat_buffer buffer;
  Run run;
  Clock::time_point first;
  Clock::time_point last;
  std::uint64_t depth_records = 0;
  for (;;) {
    buffer.clear();
    boost::system::error_code ec;
    ws.read(buffer, ec);
    if (ec) break;
    last = Clock::now();
    if (run.messages++ == 0) first = last;
    if (parse) {
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      depth_records += std::holds_alternative<orvalis::book::DepthUpdate>(orvalis::ws_client::read_server_message(text));
    }
    if (run.messages == expected) break;
  }
  if (parse && depth_records != run.messages) std::fprintf(stderr, "warning: %llu of %llu frames were depth records\n",
                                                           static_cast<unsigned long long>(depth_records),
                                                           static_cast<unsigned long long>(run.messages));
  run.seconds = std::chrono::duration<double>(last - first).count();
  return run;
}

// The same parse, with the frames read by a coroutine of asynchronous reads on one thread:
// what Beast's asynchronous read costs per frame before any channel or consumer.
asio::awaitable<Run> read_async(BareWs& ws, std::uint64_t expected) {
  boost::beast::flat_buffer buffer;
  Run run;
  Clock::time_point first;
  Clock::time_point last;
  for (;;) {
    buffer.clear();
    auto [ec, bytes] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    last = Clock::now();
    if (run.messages++ == 0) first = last;
    const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    (void)orvalis::ws_client::read_server_message(text);
    if (run.messages == expected) break;
  }
  run.seconds = std::chrono::duration<double>(last - first).count();
  co_return run;
}

Run bare_async_client(const RelaySim& sim, std::uint64_t expected) {
  asio::io_context ioc(1);
  BareWs ws(ioc);
  open_and_subscribe(ws, sim);
  auto result = asio::co_spawn(ioc, read_async(ws, expected), asio::use_future);
  ioc.run();
  return result.get();
}

asio::awaitable<Run> consume(orvalis::async::Receiver<orvalis::ws_client::DepthRecord>& rx, std::uint64_t expected,
                             bool apply) {
  orvalis::book::L2Book book("BENCH");
  Run run;
  Clock::time_point first;
  while (run.messages < expected) {
    auto record = co_await rx.recv();
    if (!record) break;
    auto* update = std::get_if<orvalis::book::DepthUpdate>(&*record);
    if (!update) continue;  // the mark of the connection
    if (run.messages++ == 0) first = Clock::now();
    if (apply) book.apply(std::move(*update));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - first).count();
  if (apply && book.update_count() != run.messages) std::fprintf(stderr, "warning: book saw fewer updates\n");
  co_return run;
}

// The subscription loop with a depth channel of 1000 records and one consumer task; with a
// recorder, every frame is also recorded through the feed's tap.
Run subscription_loop(const RelaySim& sim, std::uint64_t expected, bool apply,
                      orvalis::recording::SessionRecorder* recorder = nullptr) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  auto [depth_tx, depth_rx] = orvalis::async::make_channel<orvalis::ws_client::DepthRecord>(ex, 1000);
  auto [trade_tx, trade_rx] = orvalis::async::make_channel<orvalis::ws_client::TradeRecord>(ex, 1000);
  auto [volume_tx, volume_rx] = orvalis::async::make_channel<orvalis::ibkr::RtVolumeUpdate>(ex, 200);
  auto [info_tx, info_rx] = orvalis::async::make_channel<orvalis::ibkr::ContractInfo>(ex, 4);
  auto consumer = asio::co_spawn(asio::make_strand(ex), consume(depth_rx, expected, apply), asio::use_future);
  orvalis::feeds::FrameTap tap;
  if (recorder) {
    tap.opened = [recorder] { recorder->connected(orvalis::recording::Feed::L2, "BENCH"); };
    tap.text = [recorder](std::string_view text) { recorder->frame(orvalis::recording::Feed::L2, text); };
  }
  auto [stop_tx, stop_rx] = orvalis::async::make_stop_signal(ex);
  auto task = orvalis::async::TaskHandle::spawn(
      ex, orvalis::ws_client::subscribe(sim.url(), "BENCH", std::move(depth_tx), std::move(trade_tx),
                                        std::move(volume_tx), std::move(info_tx), std::move(stop_rx), {},
                                        std::move(tap)));
  Run run = consumer.get();
  task.abort();
  while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pool.join();
  return run;
}

// The end-to-end loop recording every frame to a scratch file, as orvalis-gui --record does.
Run recorded_subscription_loop(const RelaySim& sim, std::uint64_t expected) {
  char path[] = "/tmp/bench-record-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  auto opened = orvalis::recording::SessionRecorder::open(
      path, [](const std::string& reason) { std::fprintf(stderr, "recording failed: %s\n", reason.c_str()); });
  if (auto* error = std::get_if<std::string>(&opened)) throw std::runtime_error(*error);
  auto recorder = std::move(std::get<std::unique_ptr<orvalis::recording::SessionRecorder>>(opened));
  Run run = subscription_loop(sim, expected, true, recorder.get());
  const bool survived = recorder->recording();
  recorder->close();
  std::printf("  recorded: %llu lines, at most %zu of %zu waiting at once, %s\n",
              static_cast<unsigned long long>(recorder->lines_written()), recorder->peak_queue(),
              orvalis::recording::SessionRecorder::Options{}.queue_capacity,
              survived ? "recording to the end" : "RECORDING STOPPED");
  ::unlink(path);
  return run;
}

// The same on one thread of an io_context: no record or completion crosses threads.
Run subscription_loop_one_thread(const RelaySim& sim, std::uint64_t expected) {
  asio::io_context ioc(1);
  auto ex = ioc.get_executor();
  auto [depth_tx, depth_rx] = orvalis::async::make_channel<orvalis::ws_client::DepthRecord>(ex, 1000);
  auto [trade_tx, trade_rx] = orvalis::async::make_channel<orvalis::ws_client::TradeRecord>(ex, 1000);
  auto [volume_tx, volume_rx] = orvalis::async::make_channel<orvalis::ibkr::RtVolumeUpdate>(ex, 200);
  auto [info_tx, info_rx] = orvalis::async::make_channel<orvalis::ibkr::ContractInfo>(ex, 4);
  auto consumer = asio::co_spawn(ex, consume(depth_rx, expected, true), asio::use_future);
  auto [stop_tx, stop_rx] = orvalis::async::make_stop_signal(ex);
  auto task = orvalis::async::TaskHandle::spawn(
      ex, orvalis::ws_client::subscribe(sim.url(), "BENCH", std::move(depth_tx), std::move(trade_tx),
                                        std::move(volume_tx), std::move(info_tx), std::move(stop_rx)));
  while (consumer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
  Run run = consumer.get();
  task.abort();
  while (!task.finished()) ioc.run_one();
  return run;
}

double cpu_seconds_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifndef ORVALIS_RELAY_SIM_PATH
  (void)argc;
  (void)argv;
  std::puts("bench_ingest: built without the simulated relay; nothing to measure");
  return 0;
#else
  const std::uint64_t messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string selected = argc > 3 ? argv[3] : "1234";
  RelaySim sim(ORVALIS_RELAY_SIM_PATH, messages);

  struct Variant {
    const char* name;
    std::vector<double> rates = {};
    std::vector<double> cpu_us = {};  // CPU time per message, microseconds
  };
  Variant variants[] = {{"bare Beast client, read and discard (the limit)", {}},
                        {"bare Beast client, read and parse", {}},
                        {"subscribe -> depth channel -> consumer discarding", {}},
                        {"subscribe -> depth channel -> consumer applying to L2Book (end to end)", {}},
                        {"the same, everything on one thread", {}},
                        {"bare Beast client, asynchronous reads on one thread, parse", {}},
                        {"end to end, every frame also recorded to a file (--record)", {}}};
  std::printf("depth messages per run: %llu, rounds: %d\n", static_cast<unsigned long long>(messages), rounds);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < std::size(variants); ++i) {
      if (selected.find(static_cast<char>('1' + i)) == std::string::npos) continue;
      const double cpu_before = cpu_seconds_so_far();
      Run run = i == 0 ? bare_client(sim, messages, false)
                      : i == 1 ? bare_client(sim, messages, true)
                      : i == 4 ? subscription_loop_one_thread(sim, messages)
                      : i == 5 ? bare_async_client(sim, messages)
                      : i == 6 ? recorded_subscription_loop(sim, messages)
                               : subscription_loop(sim, messages, i == 3);
      run.cpu_seconds = cpu_seconds_so_far() - cpu_before;
      variants[i].cpu_us.push_back(run.cpu_seconds * 1e6 / static_cast<double>(messages));
      if (run.messages != messages) {
        std::fprintf(stderr, "%s: only %llu messages arrived\n", variants[i].name,
                     static_cast<unsigned long long>(run.messages));
      }
      variants[i].rates.push_back(run.rate());
    }
  }
  for (const auto& v : variants) {
    if (v.rates.empty()) continue;
    std::printf("%-72s median %10.0f msgs/s, %5.2f us CPU/msg  (", v.name, median(v.rates), median(v.cpu_us));
    for (std::size_t i = 0; i < v.rates.size(); ++i) std::printf("%s%.0f", i ? ", " : "", v.rates[i]);
    std::printf(")\n");
  }
  return 0;
#endif
}
