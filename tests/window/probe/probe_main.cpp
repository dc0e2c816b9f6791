// A small program around the window shell for the window tests. It shows a test page of
// its own (or the program's page with --page=app) and answers each window's page calls the
// way the host does, on the shell's runtime threads, with that window's handle:
//
//   echo   resolves with its arguments        fail   rejects with args.message or "boom"
//   fail_bytes  rejects with a text that is not valid UTF-8
//   emit   emits args.payload as args.event   title  sets the window title to args.title
//   close  closes the window                  on_top sets always-on-top to args.enabled
//   drop   drops its reply unanswered         argv   resolves with the program's arguments
//   window_state  resolves with {"window_open": bool}
//   emit_many  emits args.count events args.event with payloads {"n": 0}, {"n": 1}, ...
//   open   opens another window answered the same way
//   open_many  opens args.count more, one after another: resolves with the outcome of each
//          (null, or the shell's refusal)
//   whoami resolves with {"number": n, "requested": symbol or null}: windows are numbered
//          from 1 in the order they opened; "requested" is the symbol of a window another
//          launch asked for
//
// Each window's end is written as "probe window <n> gone"; the last one's ends the program
// with "probe window closed".
//
// With --window-requests it takes window requests from other launches (WindowRequests);
// with --request-window=SYMBOL it only asks the running one for a window and exits with 0
// when it took the request, 3 when nobody answered, 4 when it was refused (saying why).
//
// Without a display it prints "running the application failed: <error>" and exits with 1.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview_shell.hpp"
#include "window_requests.hpp"

namespace {

using orvalis_gui::AppHandlePtr;
using orvalis_gui::PageFile;
using orvalis_gui::Reply;
using orvalis_gui::SaveChoice;
using orvalis_gui::WindowAttach;
using orvalis_gui::WindowHooks;

constexpr std::string_view kTestHtml = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>qmL2</title>
<link rel="stylesheet" href="styles.css">
</head>
<body>
<h1 id="heading" style="color: rgb(1, 2, 3)">Shell probe</h1>
<input id="field" type="text">
<button id="button">Press</button>
<div id="out"></div>
<div id="keys"></div>
<script>window.inlineScriptRan = true;</script>
<script src="main.js"></script>
</body>
</html>
)page";

constexpr std::string_view kTestCss = R"page(body { background: rgb(14, 14, 14); color: #ddd; font-family: monospace; }
#out { color: rgb(0, 200, 80); }
)page";

constexpr std::string_view kTestJs = R"page(window.externalScriptRan = true;
document.getElementById('button').addEventListener('click', () => {
  document.getElementById('out').textContent = 'pressed:' + document.getElementById('field').value;
});
document.addEventListener('keydown', (event) => {
  document.getElementById('keys').textContent += (event.ctrlKey ? 'Ctrl+' : '') + event.key + ' ';
});
)page";

const PageFile kTestPage[] = {
    {"index.html", "text/html", kTestHtml},
    {"styles.css", "text/css", kTestCss},
    {"main.js", "text/javascript", kTestJs},
};

std::string json_text(const boost::json::value& value) { return boost::json::serialize(value); }

// Replies with the outcome of a window operation once it has completed.
void reply_when_done(const AppHandlePtr& app, boost::asio::awaitable<std::optional<std::string>> operation,
                     Reply reply) {
  boost::asio::co_spawn(app->executor(), std::move(operation),
                        [reply](std::exception_ptr, std::optional<std::string> error) {
                          if (error) {
                            reply(false, *error);
                          } else {
                            reply(true, "null");
                          }
                        });
}

// What every window of the probe shares.
struct Probe {
  std::vector<std::string> argv;
  std::atomic<int> windows{0};
};

// One window of the probe: its number, and the symbol another launch asked for it with.
struct ProbeWindow {
  int number = 0;
  std::optional<std::string> requested;
};

WindowAttach probe_window(const std::shared_ptr<Probe>& probe, std::optional<std::string> requested = std::nullopt);

// Runs on a runtime thread, like a host command.
void answer(const std::shared_ptr<Probe>& probe, const ProbeWindow& window, const AppHandlePtr& app,
            const std::string& command, const std::string& args_json, Reply reply) {
  boost::system::error_code parse_error;
  boost::json::value args = boost::json::parse(args_json, parse_error);
  if (parse_error) {
    reply(false, "arguments are not JSON: " + args_json);
    return;
  }
  const boost::json::object empty;
  const boost::json::object& object = args.is_object() ? args.get_object() : empty;
  auto text = [&](const char* key, std::string fallback) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : fallback;
  };

  if (command == "echo") {
    reply(true, args_json);
  } else if (command == "fail") {
    reply(false, text("message", "boom"));
  } else if (command == "fail_bytes") {
    reply(false, "bad \xff byte");
  } else if (command == "emit") {
    const auto* payload = object.if_contains("payload");
    app->emit(text("event", "probe-event"), payload ? json_text(*payload) : "null");
    reply(true, "null");
  } else if (command == "emit_many") {
    const auto* count = object.if_contains("count");
    const std::int64_t total = count && count->is_int64() ? count->get_int64() : 0;
    const std::string event = text("event", "probe-event");
    for (std::int64_t n = 0; n < total; ++n) app->emit(event, json_text(boost::json::object{{"n", n}}));
    reply(true, "null");
  } else if (command == "title") {
    app->set_title(text("title", ""));
    reply(true, "null");
  } else if (command == "on_top") {
    const auto* enabled = object.if_contains("enabled");
    reply_when_done(app, app->set_always_on_top(enabled && enabled->is_bool() && enabled->get_bool()), reply);
  } else if (command == "close") {
    reply_when_done(app, app->close_window(), reply);
  } else if (command == "drop") {
    // The reply goes away unanswered.
  } else if (command == "argv") {
    boost::json::array list;
    for (const auto& arg : probe->argv) list.emplace_back(arg);
    reply(true, json_text(list));
  } else if (command == "window_state") {
    reply(true, json_text(boost::json::object{{"window_open", app->window_open()}}));
  } else if (command == "open") {
    reply_when_done(app, app->open_window(probe_window(probe)), reply);
  } else if (command == "open_many") {
    const auto* count = object.if_contains("count");
    const std::int64_t total = count && count->is_int64() ? count->get_int64() : 0;
    boost::asio::co_spawn(
        app->executor(),
        [](std::shared_ptr<Probe> probe, AppHandlePtr app, std::int64_t total) -> boost::asio::awaitable<std::string> {
          boost::json::array outcomes;
          for (std::int64_t n = 0; n < total; ++n) {
            const auto error = co_await app->open_window(probe_window(probe));
            if (error) {
              outcomes.emplace_back(*error);
            } else {
              outcomes.emplace_back(nullptr);
            }
          }
          co_return json_text(outcomes);
        }(probe, app, total),
        [reply](std::exception_ptr, std::string outcomes) { reply(true, outcomes); });
  } else if (command == "save_dialog") {
    // Answers once the dialog has been: {path, error}, each null when there is none.
    boost::asio::co_spawn(
        app->executor(),
        [](AppHandlePtr app, std::string title, std::string name) -> boost::asio::awaitable<std::string> {
          const SaveChoice choice = co_await app->choose_save_path(std::move(title), std::move(name));
          boost::json::object out{{"path", nullptr}, {"error", nullptr}};
          if (choice.path) out["path"] = *choice.path;
          if (choice.error) out["error"] = *choice.error;
          co_return json_text(out);
        }(app, text("title", "Save"), text("name", "probe.csv")),
        [reply](std::exception_ptr, std::string outcome) { reply(true, outcome); });
  } else if (command == "whoami") {
    boost::json::object who{{"number", window.number}, {"requested", nullptr}};
    if (window.requested) who["requested"] = *window.requested;
    reply(true, json_text(who));
  } else {
    reply(false, "unknown command: " + command);
  }
}

WindowAttach probe_window(const std::shared_ptr<Probe>& probe, std::optional<std::string> requested) {
  return [probe, requested](AppHandlePtr app) {
    const ProbeWindow window{++probe->windows, requested};
    WindowHooks hooks;
    hooks.invoke = [probe, window, app](std::string command, std::string args, Reply reply) {
      boost::asio::post(app->executor(), [probe, window, app, command = std::move(command),
                                          args = std::move(args), reply = std::move(reply)]() mutable {
        answer(probe, window, app, command, args, std::move(reply));
      });
    };
    hooks.closed = [number = window.number] { std::cout << "probe window " << number << " gone" << std::endl; };
    return hooks;
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto probe = std::make_shared<Probe>();
  probe->argv.assign(argv, argv + argc);
  bool app_page = false;
  bool window_requests = false;
  const std::string request_flag = "--request-window=";
  for (const auto& arg : probe->argv) {
    if (arg == "--page=app") app_page = true;
    if (arg == "--window-requests") window_requests = true;
    if (arg.starts_with(request_flag)) {
      using Outcome = orvalis_gui::WindowRequests::Answer::Outcome;
      const auto answer = orvalis_gui::WindowRequests::request_window("com.quillmere.orvalis",
                                                                      arg.substr(request_flag.size()));
      if (answer.outcome == Outcome::Opened) std::cout << "request taken" << std::endl;
      if (answer.outcome == Outcome::Unanswered) std::cout << "request not taken" << std::endl;
      if (answer.outcome == Outcome::Refused) std::cout << "request refused: " << answer.reason << std::endl;
      return answer.outcome == Outcome::Opened ? 0 : answer.outcome == Outcome::Unanswered ? 3 : 4;
    }
  }

  boost::asio::thread_pool runtime(2);
  orvalis_gui::ShellConfig config;
  config.page = app_page ? orvalis_gui::page_files() : std::span<const PageFile>(kTestPage);
  orvalis_gui::WebviewShell shell(std::move(config));

  if (auto error = shell.build(probe_window(probe), runtime.get_executor())) {
    std::cerr << "running the application failed: " << *error << std::endl;
    return 1;
  }
  std::optional<orvalis_gui::WindowRequests> requests;
  if (window_requests) {
    requests.emplace("com.quillmere.orvalis", [&shell, probe](const std::string& symbol) {
      return shell.open_window(probe_window(probe, symbol));
    });
  }
  std::cout << "probe started (" << orvalis_gui::WebviewShell::shell_name() << ")" << std::endl;
  shell.run();
  std::cout << "probe window closed" << std::endl;
  std::fflush(nullptr);
  std::_Exit(0);
}
