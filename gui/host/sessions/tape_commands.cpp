#include "sessions/tape_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include "async/channel.hpp"
#include "contract/events.hpp"
#include "files/trade_export.hpp"
#include "util/json_writer.hpp"

namespace orvalis_gui {
namespace {

namespace asio = boost::asio;

// Runs `work` on a thread of its own and completes with its result: a file of a million
// trades takes a few hundred milliseconds to write, which the runtime, shared by every
// window, must not wait for. The thread holds all it needs: a window closed meanwhile
// leaves it to finish by itself.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> off_the_runtime(Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto [done_tx, done_rx] = orvalis::async::make_channel<Result>(co_await asio::this_coro::executor, 1);
  std::thread([work = std::move(work), done = std::move(done_tx)]() mutable { (void)done.try_send(work()); })
      .detach();
  auto result = co_await done_rx.recv();
  co_return std::move(*result);
}

// The trader's answer to the save dialog, as choose_export_path gives it to the page. Holds
// the window's handle, not its session: a window closed meanwhile ends the dialog, and
// with it this wait.
asio::awaitable<void> answer_from_dialog(AppHandlePtr app, std::string suggested_name, Reply reply) {
  const SaveChoice choice = co_await app->choose_save_path(kExportDialogTitle, std::move(suggested_name));
  if (choice.error) {
    reply(false, *choice.error);
  } else if (!choice.path) {
    reply(true, "null");
  } else {
    std::string path;
    orvalis::json::append_string(path, *choice.path);
    reply(true, std::move(path));
  }
}

}  // namespace

TapeFilterArgs TapeFilterArgs::read(ArgReader& args) {
  TapeFilterArgs out;
  out.min_size = args.unsigned_integer("minSize");
  out.exchanges = args.optional_string_list("exchanges");
  return out;
}

ExportTradesArgs ExportTradesArgs::read(ArgReader& args) { return {args.string("path")}; }

std::uint64_t print_sound_from(const Preferences& preferences) {
  return preferences.print_sound ? preferences.large_print : 0;
}

void emit_tape_filter(SessionState& session) {
  emit_event(*session.app, tape_filter_payload(session.values.tape_filter));
}

void apply_tape_filter(SessionState& session, orvalis::tape::TapeFilter filter) {
  if (session.tape) session.tape->set_filter(filter);
  session.values.tape_filter = std::move(filter);
  emit_tape_filter(session);
}

CommandError set_tape_filter(SessionState& session, std::uint64_t min_size,
                             std::optional<std::vector<std::string>> exchanges) {
  auto made = orvalis::tape::make_tape_filter(min_size, std::move(exchanges));
  if (auto* refusal = std::get_if<std::string>(&made)) return std::move(*refusal);
  apply_tape_filter(session, std::get<orvalis::tape::TapeFilter>(std::move(made)));
  return std::nullopt;
}

void set_venue_panel(SessionState& session, bool shown) {
  session.values.venue_panel = shown;
  if (session.values.replay) return;
  if (!session.tape) {
    if (shown) emit_event(*session.app, VenueSharePayload{});
    return;
  }
  session.tape->show_venue_panel(shown);
  if (!shown) return;
  session.tape->send_venues(*session.app);
  // The book's part comes with the next snapshot, which this asks for.
  if (session.connection) session.connection->show_depth(session.values.depth);
}

std::string export_file_name(const std::optional<std::string>& symbol, const std::tm& date) {
  char day[16];
  if (std::strftime(day, sizeof day, "%Y-%m-%d", &date) == 0) day[0] = '\0';
  // Only letters, digits, '.', '-' and '_' of the symbol: the name is the trader's to change,
  // never a path of its own.
  std::string name;
  if (symbol) {
    for (const char c : *symbol) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
      name.push_back(plain && !(name.empty() && c == '.') ? c : '_');
    }
  }
  name.append(name.empty() ? "trades" : "-trades");
  return name.append("-").append(day).append(".csv");
}

void choose_export_path(SessionState& session, Reply reply) {
  // Refused before the dialog, as export_trades would refuse after it.
  if (session.values.replay) return reply(false, kReplayKeepsNoTrades);
  if (!session.tape) return reply(false, kNoTradesYet);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  asio::co_spawn(session.app->executor(),
                 answer_from_dialog(session.app, export_file_name(session.values.symbol, local), std::move(reply)),
                 asio::detached);
}

asio::awaitable<CommandResult> export_trades(SessionState& session, std::string path) {
  if (session.values.replay) co_return CommandResult{false, kReplayKeepsNoTrades};
  if (!session.tape) co_return CommandResult{false, kNoTradesYet};
  const std::filesystem::path file(path);
  if (auto refusal = export_path_refusal(file)) co_return CommandResult{false, std::move(*refusal)};
  auto log = std::make_shared<const orvalis::tape::TradeLog>(session.tape->copy_log());
  // Named, not a temporary of the co_await's expression: GCC 12 destroyed such a temporary
  // twice.
  auto write = [file, log] { return write_trades_file(file, *log); };
  std::optional<std::string> error = co_await off_the_runtime(std::move(write));
  if (error) co_return CommandResult{false, std::move(*error)};
  co_return CommandResult{true, to_json(ExportTradesPayload{std::move(path), log->size(), log->dropped()})};
}

}  // namespace orvalis_gui
