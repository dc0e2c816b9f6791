// A small program around the window shell for the window tests. It shows a test page of
// its own (or the program's page with --page=app) and answers page calls the way the host
// does, on the shell's runtime threads:
//
//   echo   resolves with its arguments        fail   rejects with args.message or "boom"
//   fail_bytes  rejects with a text that is not valid UTF-8
//   emit   emits args.payload as args.event   title  sets the window title to args.title
//   close  closes the window                  on_top sets always-on-top to args.enabled
//   drop   drops its reply unanswered         argv   resolves with the program's arguments
//   window_state  resolves with {"has_main_window": bool}
//   emit_many  emits args.count events args.event with payloads {"n": 0}, {"n": 1}, ...
//
// Without a display it prints "running the application failed: <error>" and exits with 1.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "webview_shell.hpp"

namespace {

using orvalis_gui::AppHandlePtr;
using orvalis_gui::PageFile;
using orvalis_gui::Reply;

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

// Runs on a runtime thread, like a host command.
void answer(const AppHandlePtr& app, const std::vector<std::string>& argv,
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
    for (const auto& arg : argv) list.emplace_back(arg);
    reply(true, json_text(list));
  } else if (command == "window_state") {
    reply(true, json_text(boost::json::object{{"has_main_window", app->has_main_window()}}));
  } else {
    reply(false, "unknown command: " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  bool app_page = false;
  for (const auto& arg : arguments) {
    if (arg == "--page=app") app_page = true;
  }

  boost::asio::thread_pool runtime(2);
  orvalis_gui::ShellConfig config;
  config.page = app_page ? orvalis_gui::page_files() : std::span<const PageFile>(kTestPage);
  orvalis_gui::WebviewShell shell(std::move(config));

  AppHandlePtr app;
  shell.set_invoke_handler([&app, arguments](std::string command, std::string args, Reply reply) {
    boost::asio::post(app->executor(), [app, arguments, command = std::move(command),
                                        args = std::move(args), reply = std::move(reply)]() mutable {
      answer(app, arguments, command, args, std::move(reply));
    });
  });

  if (auto error = shell.build([&app](AppHandlePtr handle) { app = std::move(handle); }, runtime.get_executor())) {
    std::cerr << "running the application failed: " << *error << std::endl;
    return 1;
  }
  std::cout << "probe started (" << orvalis_gui::WebviewShell::shell_name() << ")" << std::endl;
  shell.run();
  std::cout << "probe window closed" << std::endl;
  std::fflush(nullptr);
  std::_Exit(0);
}
