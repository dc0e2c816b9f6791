// The desktop program: one window showing the stored page, fed by the host logic.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <variant>

#include "command_table.hpp"
#include "page_assets.hpp"
#include "session_recording.hpp"
#include "settings.hpp"
#include "startup.hpp"
#include "util/log.hpp"
#include "webview_shell.hpp"

namespace orvalis_gui {
namespace {

// Ends the process at once. The runtime's threads still run the relay loop and the
// forwarding tasks; they end with the process, so nothing is torn down.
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
  StartupValues values = make_startup_values(std::get<orvalis::config::Args>(options), load_saved_settings());

  orvalis::log::get(orvalis::log::kGui)->info("{}", starting_line(WebviewShell::shell_name()));

  // The runtime of every command and background task. It is never joined: closing the
  // window ends the process with whatever it still runs.
  boost::asio::thread_pool runtime(std::max(2u, std::thread::hardware_concurrency()));

  ShellConfig config;
  config.page = page_files();
  // The price chart takes the lower part of the window: it opens taller when it is shown.
  if (values.preferences.chart) config.window.height = 700;
  WebviewShell shell(std::move(config));

  // The state registry: filled by the setup hook, which runs before the event loop and so
  // before the first page call.
  AppHandlePtr app;
  AppStatePtr state;
  shell.set_invoke_handler([&app, &state](std::string command, std::string args_json, Reply reply) {
    if (!state) {
      reply(false, "the application is still starting");
      return;
    }
    dispatch_command(app, state, command, args_json, std::move(reply));
  });

  auto setup = [&app, &state, &values](AppHandlePtr handle) {
    app = std::move(handle);
    if (!state) state = setup_app(app, values);
  };
  if (auto error = shell.build(setup, runtime.get_executor())) {
    std::fprintf(stderr, "Failed to run application: %s\n", error->c_str());
    if (state) finish_recording(*state);
    end_process(1);
  }

  shell.run();
  // The process ends without tearing anything down: what the recording still holds is
  // written first.
  if (state) finish_recording(*state);
  end_process(0);
}

}  // namespace
}  // namespace orvalis_gui

int main(int argc, char** argv) { orvalis_gui::run(argc, argv); }
