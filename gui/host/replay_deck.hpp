// A recording reviewed in the viewer (--replay FILE): the file read once, a replay of one
// symbol for each window that shows it, and one transport for all of them: the position on
// the recording's clock, the speed, playing or paused. The windows show what the live
// windows showed at the position, through the same events (and "replay-view" after a jump,
// with the tape and the chart's history); each page's transport bar drives the deck
// ("replay_control") and follows it ("replay-status", at most every 100 ms while playing and
// at once after every control). Alerts are evaluated on the trades played, shown in the
// window only, against a copy of the trader's alerts: a replay never changes them.
//
// The file and the replays are touched only on the deck's strand; every call from outside
// goes through it. What the file held when it was opened is kept apart, fixed, for the
// program's start (which windows to open).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "alert_desk.hpp"
#include "app_handle.hpp"
#include "events.hpp"
#include "replay/replay_file.hpp"

namespace orvalis_gui {

// A transport request of a page: {"action":"play"|"pause"|"seek"|"speed"|"next_large"|"reload",
// "ms":N, "speed":X}. "next_large" jumps to the next trade of at least the large-print
// size; "reload" reads what was appended to a file still being written.
struct ReplayControl {
  std::string action;
  std::optional<std::int64_t> ms;
  std::optional<double> speed;
};

// What get_state reports of a replay window.
struct ReplayWindowState {
  bool connected = false;
  std::optional<CompanyInfoPayload> company_info;
};

class ReplayDeck : public std::enable_shared_from_this<ReplayDeck> {
 public:
  struct Options {
    std::int32_t ibkr_rows = 10;
    std::uint64_t large_print = 10000;
    bool trade_sides = false;
    AlertDeskPtr alerts;  // the trader's alerts, copied for each window; may be null
  };

  // The recording read whole, or the error text ("FILE: line N: ...").
  static std::variant<std::shared_ptr<ReplayDeck>, std::string> open(const std::string& path,
                                                                     boost::asio::any_io_executor executor,
                                                                     Options options);

  // The symbols of the recording, in the order it first names them: as it stands now (a
  // reload may have found more), and as it was opened.
  boost::asio::awaitable<std::vector<std::string>> symbols();
  const std::vector<std::string>& opened_symbols() const { return opened_symbols_; }

  // A window joins showing `symbol` at `depth` levels: its page hears of the recording
  // and is brought to the position.
  boost::asio::awaitable<void> attach(AppHandlePtr app, std::string symbol, std::size_t depth);
  // The window is gone (its session ended).
  boost::asio::awaitable<void> detach(const AppHandle* app);
  // The same without waiting: the window leaves at the deck's next turn, whatever its
  // session is doing.
  void leave(AppHandlePtr app);
  // The window's ladder shows `depth` levels from now (the replay is built again at that depth).
  boost::asio::awaitable<void> set_depth(const AppHandle* app, std::size_t depth);
  boost::asio::awaitable<ReplayWindowState> window_state(const AppHandle* app);

  // A page's transport request, from the window `app`; the error text when it cannot be done.
  boost::asio::awaitable<std::optional<std::string>> control(const AppHandle* app, ReplayControl control);

 private:
  struct Window;

  ReplayDeck(std::unique_ptr<orvalis::replay::ReplayFile> file, boost::asio::any_io_executor executor,
             Options options);

  Window* find(const AppHandle* app);
  void show_position(Window& window);
  void play_to(std::int64_t position);
  void seek_all(std::int64_t position);
  void send_status();
  void send_info(Window& window);
  // What the public calls run on the strand; `self` keeps the deck while they run.
  using Self = std::shared_ptr<ReplayDeck>;
  boost::asio::awaitable<std::vector<std::string>> symbols_here(Self self);
  boost::asio::awaitable<void> attach_here(Self self, AppHandlePtr app, std::string symbol, std::size_t depth);
  boost::asio::awaitable<void> detach_here(Self self, const AppHandle* app);
  boost::asio::awaitable<void> leave_here(Self self, AppHandlePtr app);
  boost::asio::awaitable<void> set_depth_here(Self self, const AppHandle* app, std::size_t depth);
  boost::asio::awaitable<ReplayWindowState> window_state_here(Self self, const AppHandle* app);
  boost::asio::awaitable<std::optional<std::string>> control_here(Self self, const AppHandle* app, ReplayControl control);
  boost::asio::awaitable<void> run_transport(Self self);

  std::unique_ptr<orvalis::replay::ReplayFile> file_;
  const std::vector<std::string> opened_symbols_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Options options_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::int64_t position_ = 0;
  double speed_ = 1.0;
  bool playing_ = false;
  bool transport_running_ = false;
};

using ReplayDeckPtr = std::shared_ptr<ReplayDeck>;

}  // namespace orvalis_gui
