// The desktop program: windows showing the stored page, each fed by a session of the host
// logic, all in one process and one web process.
#include <spdlog/spdlog.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>

#include "alerts_file.hpp"
#include "command_table.hpp"
#include "desktop_notifier.hpp"
#include "page_assets.hpp"
#include "saved_windows.hpp"
#include "session_recording.hpp"
#include "settings.hpp"
#include "startup.hpp"
#include "util/log.hpp"
#include "webview_shell.hpp"
#include "window_requests.hpp"
#include "windows.hpp"

namespace orvalis_gui {
namespace {

// How long the end of the program waits for its windows' connections to close.
constexpr std::chrono::seconds kCloseLimit{5};

// Ends the process at once. The runtime's thread may still run what did not close in time
// (a session past the close limit, the alerts' delayed save); it ends with the process, so
// nothing is torn down.
[[noreturn]] void end_process(int status) {
  orvalis::log::get(orvalis::log::kGui)->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void run(int argc, char** argv) {
  install_logging();

  auto options = read_startup_options(argc, argv);
  if (auto* help = std::get_if<HelpRequest>(&options)) {
    std::cout << help->text;
    if (help->text.empty() || help->text.back() != '\n') std::cout << '\n';
    std::cout.flush();
    std::exit(0);
  }
  const auto& args = std::get<orvalis::config::Args>(options);
  // The desktop entry's New Window: the viewer already running opens it, if there is one.
  // When it refuses (too many windows, too many requests, no symbol), this launch says why
  // and ends: starting a viewer of its own would go round the running one's bounds.
  if (args.new_window) {
    const auto answer = WindowRequests::request_window(ShellConfig{}.app_id, args.symbol.value_or(std::string()));
    if (answer.outcome == WindowRequests::Answer::Outcome::Opened) {
      orvalis::log::get(orvalis::log::kGui)->info("The running viewer opened the window");
      end_process(0);
    }
    if (answer.outcome == WindowRequests::Answer::Outcome::Refused) {
      orvalis::log::get(orvalis::log::kGui)->error("No window: {}", answer.reason);
      end_process(1);
    }
  }
  StartupValues values = make_startup_values(args, load_saved_settings());

  orvalis::log::get(orvalis::log::kGui)->info("{}", starting_line(WebviewShell::shell_name()));

  // The runtime of every command and background task. It is never joined: once the last
  // window has closed, the process ends with whatever it still runs. One thread: a market's work is a
  // few microseconds a message, and every handler posted to a pool with idle threads wakes
  // one of them, so a pool of a thread per core spent most of its time waking threads
  // (host CPU at 500 messages a second: 11 % of a core with 15 threads, 8 % with 2, 5 %
  // with 1). Nothing on it blocks for long: files are small, and a recording to replay is
  // read whole on the main thread before the first window is made (only a reload reads on
  // the runtime, what was appended since).
  boost::asio::thread_pool runtime(1);

  // --restore or --layout: the saved windows, in place of SYMBOL and --open.
  const std::vector<SavedWindow> restored = windows_to_restore(values);

  // Made once the shell is (its notifier needs it); the shell's end reaches it from then on.
  WorkspacePtr workspace;

  ShellConfig config;
  const std::string app_id = config.app_id;
  config.page = page_files();
  // The price chart takes the lower part of the window: it opens taller when it is shown.
  if (values.preferences.chart) config.window.height = 700;
  if (!restored.empty() && restored.front().geometry) {
    config.window.width = restored.front().geometry->width;
    config.window.height = restored.front().geometry->height;
  }
  // Ctrl+Q or a signal: every window open now stays in the workspace as it closes.
  config.ending = [&workspace] {
    if (workspace) workspace->ledger.end();
  };
  WebviewShell shell(std::move(config));

  // What every window shares, opened before the first one: the recording (--record), the
  // alerts with the desktop's notifier (on this thread, the GLib main context's), the
  // recording to review (--replay, read whole here).
  DesktopNotifierOptions notifier_options;
  notifier_options.sound = !values.preferences.quiet_alerts;
  workspace = make_workspace(
      values, WorkspaceSetup{.runtime = runtime.get_executor(),
                             .alerts = WorkspaceSetup::Alerts{alerts_path(),
                                                              std::make_shared<DesktopNotifier>(notifier_options)}});

  // The first window and its session: the saved one, with --restore or --layout.
  auto attach = [&workspace, &values, &restored](AppHandlePtr app) {
    if (restored.empty()) return tracked_hooks(workspace, app, setup_app(app, workspace, values));
    StartupValues first = values;
    first.symbol.reset();
    SessionPtr session = setup_app(app, workspace, first);
    apply_saved_window(*session, restored.front());
    return tracked_hooks(workspace, app, std::move(session));
  };
  if (auto error = shell.build(attach, runtime.get_executor())) {
    std::fprintf(stderr, "Failed to run application: %s\n", error->c_str());
    finish_recording(*workspace);
    end_process(1);
  }

  // The windows beside the first: one for each --open symbol, or in a replay one for each
  // further symbol of the recording. The first refusal (the windows' bound) stops them, in
  // one line.
  const NewWindow inherited{std::nullopt, values.depth, values.ibkr_rows, values.luld_enabled};
  for (std::size_t i = 1; i < restored.size(); ++i) {
    if (auto error = shell.open_window(attach_saved_window(workspace, restored[i]))) {
      orvalis::log::get(orvalis::log::kGui)->warn("No window for {} of the saved windows: {}", restored.size() - i, *error);
      break;
    }
  }
  const auto symbols = restored.empty() ? more_windows(*workspace, values) : std::vector<std::string>{};
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    NewWindow window = inherited;
    window.symbol = symbols[i];
    if (auto error = shell.open_window(attach_new_window(workspace, window))) {
      const std::size_t left = symbols.size() - i - 1;
      const std::string more = left > 0 ? " and " + std::to_string(left) + " more" : std::string();
      orvalis::log::get(orvalis::log::kGui)->warn("No window for {}{}: {}", symbols[i], more, *error);
      break;
    }
  }
  // A later launch with --new-window asks this one for its window; the symbol is checked.
  WindowRequests requests(app_id, [&shell, &workspace, inherited](const std::string& symbol) {
    NewWindow window = inherited;
    if (!symbol.empty()) window.symbol = symbol;
    return shell.open_window(attach_new_window(workspace, window));
  });

  shell.run();
  // The last window is gone. Its connections close (their relays get a Close frame, the
  // recording its "disconnected" lines), then the process ends without tearing anything
  // else down: the workspace is saved, what the recording still holds is written, and the
  // alerts as they stand.
  close_sessions(*workspace, kCloseLimit);
  save_workspace(*workspace);
  finish_recording(*workspace);
  if (workspace->alerts()) workspace->alerts()->flush();
  end_process(0);
}

}  // namespace
}  // namespace orvalis_gui

int main(int argc, char** argv) { orvalis_gui::run(argc, argv); }
