// The host as the program runs it, less the window: the host library's start-up (the
// workspace, the window's session and its automatic connect) on a runtime of its own, with an application
// handle that counts the events it is sent and keeps the latest "depth-update" count
// instead of showing them. It may be slow on purpose: then every "depth-update" holds the
// depth task, the depth channel's only consumer, for that long.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_handle.hpp"
#include "contract/events.hpp"
#include "program/startup.hpp"

namespace orvalis::soak {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class CountingHandle final : public orvalis_gui::AppHandle {
 public:
  explicit CountingHandle(std::chrono::milliseconds depth_emit_delay = 0ms,
                          unsigned threads = std::max(2u, std::thread::hardware_concurrency()))
      : pool_(threads), delay_(depth_emit_delay) {}
  ~CountingHandle() override { stop_runtime(); }

  void emit(std::string_view event, std::string payload_json) override {
    if (event == orvalis_gui::DepthUpdatePayload::kName) {
      const auto payload = boost::json::parse(payload_json);
      update_count_.store(payload.at("update_count").to_number<std::uint64_t>());
      // The slow consumer: the depth task waits here before it takes its next record.
      if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
    }
    std::lock_guard lock(mutex_);
    ++events_[std::string(event)];
  }
  bool window_open() override { return false; }
  void set_title(std::string) override {}
  asio::awaitable<std::optional<std::string>> set_always_on_top(bool) override { co_return std::nullopt; }
  asio::awaitable<std::optional<std::string>> close_window() override { co_return std::nullopt; }
  asio::awaitable<std::optional<std::string>> open_window(orvalis_gui::WindowAttach) override {
    co_return "no windows here";
  }
  asio::awaitable<orvalis_gui::SaveChoice> choose_save_path(std::string, std::string) override {
    co_return orvalis_gui::SaveChoice{.path = std::nullopt, .error = "no windows here"};
  }
  asio::any_io_executor executor() override { return pool_.get_executor(); }

  // The update_count of the latest "depth-update".
  std::uint64_t update_count() const { return update_count_.load(); }
  std::map<std::string, std::uint64_t> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Stops the runtime and destroys the tasks it still holds (they hold this handle).
  void stop_runtime() {
    pool_.stop();
    pool_.join();
    pool_.destroy_pending();
  }

 private:
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    void destroy_pending() { shutdown(); }
  };

  Pool pool_;
  const std::chrono::milliseconds delay_;
  std::atomic<std::uint64_t> update_count_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> events_;
};

// The host started for `symbol` on the relay at 127.0.0.1:`relay_port`; it connects at
// once, as the program does with a symbol on its command line.
inline constexpr std::chrono::seconds kStopLimit{60};

class Host {
 public:
  Host(std::shared_ptr<CountingHandle> handle, std::uint16_t relay_port, const std::string& symbol) : handle_(std::move(handle)) {
    orvalis_gui::StartupValues values;
    values.settings.remote = "ws://127.0.0.1:" + std::to_string(relay_port) + "/api/ws/l2";
    values.settings.luld_ws_url = "ws://127.0.0.1:" + std::to_string(relay_port) + "/api/ws/luld";
    values.symbol = symbol;
    session_ = orvalis_gui::setup_app(handle_, orvalis_gui::make_workspace(values), values);
  }
  ~Host() {
    // The connection's tasks end before the runtime goes (see tests/host/host_test_support).
    auto done = asio::co_spawn(handle_->executor(), session_->close(), asio::use_future);
    if (done.wait_for(kStopLimit) != std::future_status::ready) std::fprintf(stderr, "the host did not disconnect\n");
    handle_->stop_runtime();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

 private:
  std::shared_ptr<CountingHandle> handle_;
  orvalis_gui::SessionPtr session_;
};

}  // namespace orvalis::soak
