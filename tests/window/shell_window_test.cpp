// The window shell in a real window: the probe program (tests/window/probe) runs the shell
// under Xvfb and WebKitWebDriver, with an echo-style command handler on the shell's runtime.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "shell_probe_window.hpp"
#include "x11_windows.hpp"

namespace {

using orvalis::testing::ChildOptions;
using orvalis::testing::ChildProcess;
using orvalis::testing::InvokeResult;
using orvalis::testing::WindowHarness;
using orvalis::testing::shell::fresh_temp_dir;
using orvalis::testing::shell::ShellWindow;
namespace json = boost::json;

// The title is checked twice, once as the harness reports it and once as X holds it, because a
// page title can be right while the native window still carries another one.
TEST_F(ShellWindow, OpensTheConfiguredWindowWithTitleSizeAndIcons) {
  auto& window = open();
  EXPECT_EQ(window.title(), "qmL2");

  // The page can be ready before the window is mapped, so app_window polls, here for up to 30
  // seconds. An empty result must stop the test, since the lines below dereference it.
  auto native = app_window();
  ASSERT_TRUE(native) << window.log();
  EXPECT_EQ(native->title, "qmL2");
  EXPECT_EQ(native->width, 760);
  EXPECT_EQ(native->height, 450);
  EXPECT_EQ(native->min_width, 500);
  EXPECT_EQ(native->min_height, 300);
  // The sizes are compared as an ordered list: the same three icons in another order would fail.
  EXPECT_EQ(native->icon_sizes, (std::vector<std::pair<int, int>>{{32, 32}, {128, 128}, {256, 256}}));

  // Window operations from a runtime thread reach the native window.
  InvokeResult retitled = window.invoke("title", {{"title", "ABAT \u2014 qmL2"}});
  EXPECT_TRUE(retitled.ok) << retitled.value;
  // A good reply does not prove that X already shows the new title, so the native side is polled
  // instead of read once.
  EXPECT_TRUE(wait_for_native_title("ABAT \u2014 qmL2"));
  EXPECT_TRUE(window.invoke("on_top", {{"enabled", true}}).ok);
  EXPECT_TRUE(window.invoke("on_top", {{"enabled", false}}).ok);
  // The expected text is parsed first, so the comparison is between JSON values and spacing plays
  // no part.
  EXPECT_EQ(window.invoke("window_state").value, json::parse(R"({"window_open":true})"));

  window.invoke("title", {{"title", "qmL2"}});
  window.screenshot("shell-probe-window");
}

TEST_F(ShellWindow, ServesThePageUnderItsContentSecurityPolicy) {
  auto& window = open();
  // This has to hold before the inline check below means anything: it shows that scripts do run on
  // this page, so a missing inline mark points to the policy and not to a page without scripts.
  EXPECT_TRUE(window.wait_until("window.externalScriptRan === true")) << "main.js did not run";
  // The undefined mark is turned into an explicit null so that the key is present in the result;
  // at() throws on a missing key.
  json::value page = window.execute(R"js(
    return {
      inline: window.inlineScriptRan === undefined ? null : window.inlineScriptRan,
      background: getComputedStyle(document.body).backgroundColor,
      inlineStyle: getComputedStyle(document.getElementById('heading')).color,
      origin: window.origin,
    };)js");
  EXPECT_EQ(page.at("inline"), nullptr) << "an inline script ran despite the policy";
  EXPECT_EQ(page.at("background"), "rgb(14, 14, 14)") << "styles.css was not applied";
  EXPECT_EQ(page.at("inlineStyle"), "rgb(1, 2, 3)") << "inline styles are allowed";
  EXPECT_EQ(page.at("origin"), "orvalis://app");

  // The driver passes its callback as the last argument and the script ends when that is called.
  // Promise.all keeps the order of the requests, so index 0 is index.html, 1 is main.js and 2 is
  // nope.txt, whichever answers first.
  json::value responses = window.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const get = (path) => fetch(path).then((r) => ({
      status: r.status,
      type: r.headers.get('content-type'),
      csp: r.headers.get('content-security-policy'),
    }));
    Promise.all([get('index.html'), get('main.js'), get('nope.txt')]).then(done, (e) => done(String(e)));
  )js");
  // A failed fetch reaches the callback as a string, so this stops before at(0) is tried on it and
  // prints the error text.
  ASSERT_TRUE(responses.is_array()) << responses;
  const json::value csp = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  EXPECT_EQ(responses.at(0).at("status"), 200);
  EXPECT_EQ(responses.at(0).at("type"), "text/html");
  EXPECT_EQ(responses.at(0).at("csp"), csp);
  EXPECT_EQ(responses.at(1).at("type"), "text/javascript");
  EXPECT_EQ(responses.at(1).at("csp"), csp);
  // fetch resolves for a 404 and rejects when the load itself fails, so a missing file has to be
  // answered with a status. A failed load would have turned the whole result into an error string.
  EXPECT_EQ(responses.at(2).at("status"), 404);

  // The harness drives the page like a user: typing, clicking and key chords.
  const std::string field = window.find_element("#field");
  window.send_keys(field, "abc");
  window.click(window.find_element("#button"));
  // The text proves both steps: "pressed:" comes from the click and "abc" from the typing, which
  // therefore has to come first.
  EXPECT_EQ(window.element_text(window.find_element("#out")), "pressed:abc");
  window.press_keys({orvalis::testing::keys::kControl, "w"});
  EXPECT_TRUE(window.wait_until("document.getElementById('keys').textContent.includes('Ctrl+w')"));
  EXPECT_EQ(window.find_elements("button").size(), 1u);
}

TEST_F(ShellWindow, InvokeResolvesWithJsonAndRejectsWithTheExactText) {
  auto& window = open();

  // Arguments travel as JSON text and come back unchanged, whatever the strings hold.
  const std::vector<json::value> arguments = {
      json::object{},
      json::parse(R"({"symbol":"ABAT","depth":15,"nested":{"list":[1,2.5,-3,true,null]}})"),
      json::object{{"text", "quote\" backslash\\ newline\n tab\t nul\x01 </script> \u2028\u2029 snowman \u2603 \U0001F600"}},
  };
  for (const auto& args : arguments) {
    InvokeResult echoed = window.invoke("echo", args);
    EXPECT_TRUE(echoed.ok) << echoed.value;
    // Parsed values are compared, not text: a character may be escaped differently on the way as
    // long as it decodes to the same string.
    EXPECT_EQ(echoed.value, args);
  }

  // Omitted arguments arrive as an empty object.
  json::value bare = window.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    window.__ORVALIS__.invoke('echo').then(done, (e) => done('rejected: ' + e));)js");
  // A rejection would arrive as a string starting with "rejected: ", so it fails here with its
  // reason instead of leaving the script to time out.
  EXPECT_EQ(bare, json::object{});

  // One failing call: the command, its arguments and the whole text its promise must reject with.
  struct Rejection {
    std::string command;
    json::value args;
    std::string text;
  };
  // The rows cover different sources of failure: the handler's default and given messages, a byte
  // that is not valid UTF-8 and becomes U+FFFD, a name no handler knows, and a handler that ends
  // without answering. The last must still reject, or the page's promise would stay pending for
  // good.
  const std::vector<Rejection> rejections = {
      {"fail", json::object{}, "boom"},
      {"fail", json::object{{"message", "Symbol cannot be empty"}}, "Symbol cannot be empty"},
      {"fail", json::object{{"message", "line\nbreak \"quoted\" \\ \u00e9"}}, "line\nbreak \"quoted\" \\ \u00e9"},
      {"fail_bytes", json::object{}, "bad \ufffd byte"},
      {"nope", json::object{}, "unknown command: nope"},
      {"drop", json::object{}, "The command ended without a result"},
  };
  for (const auto& rejection : rejections) {
    InvokeResult result = window.invoke(rejection.command, rejection.args);
    EXPECT_FALSE(result.ok) << rejection.command;
    // The page gets the bare string, not an Error or an object around it, so the comparison is
    // with a JSON string.
    EXPECT_EQ(result.value, json::value(rejection.text)) << rejection.command;
  }

  // Many calls in flight at once each get their own answer.
  json::value answers = window.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 60; i++) {
      calls.push(i % 3 === 0
        ? window.__ORVALIS__.invoke('fail', { message: 'no ' + i }).catch((e) => e)
        : window.__ORVALIS__.invoke('echo', { i }).then((v) => v.i));
    }
    Promise.all(calls).then(done);)js");
  ASSERT_TRUE(answers.is_array());
  // Calls 0, 3, 6 up to 57 fail and the other 40 echo. Each failure is caught inside its own call,
  // since one uncaught rejection would end Promise.all without calling done.
  ASSERT_EQ(answers.as_array().size(), 60u);
  // Answers sit in call order, not in order of arrival, so a reply handed to the wrong call shows
  // up: index 4 must hold 4 and index 6 must hold "no 6".
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 0) {
      EXPECT_EQ(answers.at(i), json::value("no " + std::to_string(i)));
    } else {
      EXPECT_EQ(answers.at(i), i);
    }
  }

  // The page cannot replace the bridge.
  json::value kept = window.execute(R"js(
    try { window.__ORVALIS__ = null; } catch (e) {}
    try { window.__ORVALIS__.invoke = null; } catch (e) {}
    return typeof window.__ORVALIS__.invoke;)js");
  // Writing to a read-only property throws in strict mode and is ignored otherwise. The script
  // accepts both, and what counts is that invoke is still callable afterwards.
  EXPECT_EQ(kept, "function");
}

TEST_F(ShellWindow, EventsFromRuntimeThreadsReachEveryListener) {
  auto& window = open();
  // The first listener keeps the whole event and the others just the payload. listen returns its
  // stop function directly, not through a promise, and stopFirst holds it for later.
  window.execute(R"js(
    window.first = []; window.second = []; window.other = [];
    window.stopFirst = window.__ORVALIS__.listen('tick', (e) => window.first.push(e));
    window.__ORVALIS__.listen('tick', (e) => window.second.push(e.payload));
    window.__ORVALIS__.listen('tock', (e) => window.other.push(e.payload));
    return true;)js");

  // The nested braces build an object whose "list" is an array. Quotes, a backslash, a newline and
  // U+2028 are characters that could break a payload placed unescaped into script text.
  const json::value payload = {{"n", 1}, {"text", "a\"b\\c\n\u2028 \u2603"}, {"list", {1.5, nullptr, false}}};
  // The probe emits from a runtime thread, then replies: the event is delivered first.
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", payload}}).ok);
  // Read at once without polling, which depends on the event arriving before the reply to emit.
  EXPECT_EQ(window.execute("return window.first.length"), 1);
  EXPECT_EQ(window.execute("return window.first[0].payload"), payload);
  EXPECT_EQ(window.execute("return window.second"), json::array{payload});
  EXPECT_EQ(window.execute("return window.other.length"), 0) << "an event reached another name";

  // Scalars are payloads too; an unlistened handler gets nothing more.
  window.execute("window.stopFirst(); return true;");
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", 42}}).ok);
  ASSERT_TRUE(window.invoke("emit", {{"event", "tock"}, {"payload", "plain"}}).ok);
  // The first list stays at one entry because its listener was stopped before 42 was sent; the
  // second holds the payload and then 42. The payload is serialized into the expected text so that
  // the two cannot drift apart.
  EXPECT_EQ(window.execute("return [window.first.length, window.second, window.other]"),
            json::parse(R"([1, [)" + json::serialize(payload) + R"(, 42], ["plain"]])"));
}

// A page's listeners come some time after the host starts emitting (the program connects
// while its page loads): events wait in the host until the document's first listen, then
// arrive in order. The wait is bounded: of a flood, only the newest events are kept.
TEST_F(ShellWindow, EventsWaitUntilThePageListens) {
  // Both names feed one list, so order across names is visible. The first listen is for 'tick'
  // while a 'tock' is also waiting: delivery must not run ahead of the second listen, or "two"
  // would find no listener.
  constexpr const char* kListen = R"js(
    window.seen = [];
    window.__ORVALIS__.listen('tick', (e) => window.seen.push(e.payload));
    window.__ORVALIS__.listen('tock', (e) => window.seen.push(e.payload));
    return true;)js";
  auto& window = open();
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", 1}}).ok);
  ASSERT_TRUE(window.invoke("emit", {{"event", "tock"}, {"payload", "two"}}).ok);
  ASSERT_TRUE(window.invoke("emit", {{"event", "tick"}, {"payload", 3}}).ok);
  window.execute(kListen);
  // The wait accepts more than three entries, so a duplicate already there fails the exact
  // comparison below instead of going unseen.
  ASSERT_TRUE(window.wait_until("window.seen.length >= 3")) << window.execute("return window.seen;");
  EXPECT_EQ(window.execute("return window.seen;"), json::parse(R"([1, "two", 3])"));

  // A new document starts without listeners: the host holds its events again.
  window.execute("location.href = 'orvalis://app/index.html?again'; return true;");
  // The missing window.seen shows that the old document and its listeners are gone. Emitting
  // earlier could hand the flood to the old page instead of the host's queue.
  ASSERT_TRUE(window.wait_until("location.search === '?again' && !!window.__ORVALIS__ && window.seen === undefined"));
  constexpr std::int64_t kFlood = 10005;  // five more than the host holds
  ASSERT_TRUE(window.invoke("emit_many", {{"event", "tick"}, {"count", kFlood}}).ok);
  window.execute(kListen);
  ASSERT_TRUE(window.wait_until("window.seen.length >= 10000")) << window.execute("return window.seen.length;");
  // The page sums up the list itself instead of sending 10000 payloads back. Requiring each n to
  // be one above its neighbour rules out gaps as well as swaps.
  const json::value summary = window.execute(R"js(
    return { count: window.seen.length, first: window.seen[0].n, last: window.seen[window.seen.length - 1].n,
             inOrder: window.seen.every((p, i) => i === 0 || p.n === window.seen[i - 1].n + 1) };)js");
  // The events are numbered from 0 to 10004. Dropping the oldest five, 0 to 4, leaves 5 to 10004,
  // which is 10000 entries.
  EXPECT_EQ(summary, json::parse(R"({"count": 10000, "first": 5, "last": 10004, "inOrder": true})"));
}

TEST_F(ShellWindow, RefusesNavigationAwayAndNewWindows) {
  auto& window = open();
  // The marker lives on the window object, so it disappears when another document replaces this
  // one, even if the address looks the same.
  window.execute("window.marker = 'first document'; return true;");

  EXPECT_EQ(window.execute("return window.open('http://127.0.0.1:9/popup')"), nullptr);
  window.execute("location.href = 'http://127.0.0.1:9/elsewhere'; return true;");
  // A refused navigation gives no signal to wait for, so the test watches for three seconds and
  // expects the wait to run out. A new address or a lost marker would end it early and fail.
  EXPECT_FALSE(window.wait_until("location.href !== 'orvalis://app/index.html' || window.marker === undefined",
                                 std::chrono::seconds(3)))
      << "the page navigated to another origin";

  // The same observation does see a navigation inside the page's own origin.
  window.execute("location.href = 'orvalis://app/index.html?again'; return true;");
  EXPECT_TRUE(window.wait_until("location.search === '?again' && window.marker === undefined"));
  EXPECT_TRUE(window.wait_until("!!window.__ORVALIS__"));
  EXPECT_TRUE(window.invoke("echo", {{"after", "reload"}}).ok) << "the bridge works in the new document";
}

TEST_F(ShellWindow, ClosingTheWindowEndsTheProgram) {
  // Closed by the page's command, and by the window manager's close button.
  for (const bool by_command : {true, false}) {
    // Both runs share the checks below, so the trace tells which way of closing failed.
    SCOPED_TRACE(by_command ? "close command" : "window manager");
    auto& window = open();
    // The pid is taken while the program still runs, because wait_for_exit works from the number
    // alone.
    auto pid = window.app_pid();
    ASSERT_TRUE(pid) << window.log();
    if (by_command) {
      // The window that would carry the reply is the one being closed, so waiting for an answer
      // could fail or hang.
      window.invoke_without_waiting("close");
    } else {
      auto native = app_window();
      ASSERT_TRUE(native);
      orvalis::testing::x11_request_close(window.display(), native->id);
    }
    EXPECT_TRUE(WindowHarness::wait_for_exit(*pid)) << window.log();
    // A vanished process could also have crashed; the log line shows that the close was handled by
    // the program.
    EXPECT_NE(window.log().find("probe window closed"), std::string::npos) << window.log();
    // open() builds the new harness before the assignment destroys the old one. Resetting here
    // keeps the two runs, which share home_, from overlapping.
    window_.reset();
  }
}

// The save dialog runs in the main loop: the page and its calls go on while it is open, a
// second one is refused, and closing it answers with no path.
TEST_F(ShellWindow, TheSaveDialogLeavesTheWindowWorkingAndAnswersWhenItIsClosed) {
  auto& window = open();
  // The script returns null and not the promise, because the driver would wait for a returned
  // promise and this one settles when the dialog closes. A null __saved means no answer yet; any
  // answer is an object.
  window.execute(R"js(
    window.__saved = null;
    window.__ORVALIS__.invoke('save_dialog', {title: 'Save the probe', name: 'probe.csv'})
        .then((v) => { window.__saved = v; });
    return null;)js");
  std::optional<orvalis::testing::X11Window> dialog;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!dialog && std::chrono::steady_clock::now() < until) {
    for (auto& w : orvalis::testing::x11_top_level_windows(window.display())) {
      // The dialog is recognised by the title given in the call, so the text here and in the
      // script must match.
      if (w.title == "Save the probe") dialog = w;
    }
    if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(dialog) << window.log();

  EXPECT_EQ(window.invoke("echo", {{"still", "here"}}).value, json::parse(R"({"still":"here"})"));
  const InvokeResult second = window.invoke("save_dialog", {{"title", "Another"}});
  // A refused dialog is an ordinary answer with its error field set, not a rejected promise, so ok
  // is true.
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value, json::parse(R"({"path":null,"error":"A save dialog is open already"})"));
  // The refusal must not settle the first call, whose dialog is still open.
  EXPECT_TRUE(window.execute("return window.__saved === null;").as_bool());

  orvalis::testing::x11_request_close(window.display(), dialog->id);
  ASSERT_TRUE(window.wait_until("window.__saved !== null", std::chrono::seconds(30))) << window.log();
  // Closing without a choice is no error: both fields are null, which tells it apart from the
  // refusal above, where error holds a text.
  EXPECT_EQ(window.execute("return window.__saved;"), json::parse(R"({"path":null,"error":null})"));

  // A window that goes with its dialog open takes the dialog along, and ends as ever.
  window.execute("window.__ORVALIS__.invoke('save_dialog', {title: 'Save again'}); return null;");
  const auto open_again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < open_again) {
    // Once seen, shown stays true, so later windows in the same pass cannot clear it.
    for (auto& w : orvalis::testing::x11_top_level_windows(window.display())) shown = shown || w.title == "Save again";
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown) << window.log();
  const auto pid = window.app_pid();
  const auto native = app_window();
  ASSERT_TRUE(pid && native);
  orvalis::testing::x11_request_close(window.display(), native->id);
  // An open dialog must not keep the process alive after its window has gone.
  EXPECT_TRUE(WindowHarness::wait_for_exit(*pid)) << window.log();
  EXPECT_NE(window.log().find("probe window closed"), std::string::npos) << window.log();
  window_.reset();
}

TEST_F(ShellWindow, ServesTheProgramsOwnPage) {
  auto& window = open({"--page=app"});
  // Names are relative to both the served root and the page directory, so each one is fetched and
  // read from disk under the same path.
  for (const std::string name : {"index.html", "styles.css", "main.js", "chart.js", "chart_history.js", "ladder.js",
                                 "format.js", "keyboard.js", "tape.js", "stats.js", "settings.js", "alert_marks.js",
                                 "alerts.js", "replay.js", "relay_link.js", "windows.js", "colours.js", "rings.js",
                                 "chart_clock.js", "chart_scale.js", "chart_layers.js", "chart_axes.js",
                                 "chart_frames.js", "book.js", "luld.js", "connection.js", "tape_filter.js",
                                 "tape_export.js", "venues.js"}) {
    // The name is passed as arguments[0] and the driver adds its callback after it, which is why
    // the callback is taken from the end.
    json::value served = window.execute_async(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then((r) => r.text()).then(done, (e) => done('failed: ' + e));",
        json::array{name});
    // Whole contents are compared, so an error page or a "failed: " string counts as a difference
    // too.
    EXPECT_EQ(served, json::value(orvalis::testing::read_text_file(
                          std::filesystem::path(ORVALIS_PAGE_DIR) / name)))
        << name << " differs from gui/page (is the build current?)";
  }
  EXPECT_EQ(window.title(), "qmL2");
  window.screenshot("app-page");
}

// A plain TEST without the fixture: the harness supplies a display, and this case needs the probe
// started without one.
TEST(ShellProbe, WithoutADisplayFailsWithAClearMessage) {
  const auto dir = fresh_temp_dir();
  ChildOptions options;
  options.argv = {ORVALIS_SHELL_PROBE_PATH};
  // Both display variables are removed and GDK is held to X11, so that GTK cannot open a window
  // through Wayland instead.
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.set_env = {{"HOME", dir.string()}, {"GDK_BACKEND", "x11"}};
  options.log = dir / "probe.log";
  ChildProcess probe(options);
  auto status = probe.wait_exit(std::chrono::seconds(60));
  // An empty status means that the probe was still running after 60 seconds; the macros below need
  // a real one.
  ASSERT_TRUE(status) << "the probe kept running without a display";
  // A normal exit is required first, since the exit code has no meaning for a process ended by a
  // signal.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string log = orvalis::testing::read_text_file(options.log);
  EXPECT_NE(log.find("running the application failed: cannot open a display"), std::string::npos) << log;
  // No fixture cleans up here, so the test removes its own scratch directory, and does so after
  // the log inside it has been read.
  std::filesystem::remove_all(dir);
}

}  // namespace
