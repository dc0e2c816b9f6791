/*
 * Turns script text into steps that are fully checked before they are played. load_script reads
 * the file and hands it to read_script, which parses line by line through parse_script_line; there
 * the action is read first and the modifiers after it, because several of them are valid only with
 * certain actions. Helpers signal a mistake by throwing a bare message, and read_script adds the
 * path and line number. JSON values to be sent are written back to text by a writer that keeps
 * fractional numbers fractional.
 */
#include "script_file.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "util/json_writer.hpp"
#include "util/regular_file.hpp"

namespace relay_sim {

namespace json = boost::json;

namespace {

// A key listed here also needs a branch in read_action; without one the line would be accepted and
// stay a plain Wait.
constexpr std::array<std::string_view, 8> kActionKeys = {
    "send", "send_binary", "ping", "close", "drop", "hold", "expect_pong", "expect_pong_frame"};
// These keys are merely recognised in the first pass over a line and read afterwards, one by one.
constexpr std::array<std::string_view, 5> kModifierKeys = {"delay_ms", "conn", "repeat",
                                                           "timeout_ms", "reason"};

// Marked noreturn so that value-returning helpers such as non_negative can end with it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Both integer kinds are tested because Boost.JSON stores an integer as int64 when it fits and as
// uint64 only above that. A number written as 5.0 is a double and is refused.
std::uint64_t non_negative(const json::value& v, std::string_view key) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  fail(fmt::format("\"{}\" must be a non-negative integer", key));
}

// For counts that start at 1: a "repeat" of 0 would send nothing, and subscriptions are numbered
// from 1.
std::uint64_t positive(const json::value& v, std::string_view key) {
  const auto n = non_negative(v, key);
  if (n == 0) fail(fmt::format("\"{}\" must be at least 1", key));
  return n;
}

// A wait in milliseconds. Larger values would not fit the clock's durations: the biggest
// JSON integers even turn negative there.
std::chrono::milliseconds wait(const json::value& v, std::string_view key) {
  // Compared while still unsigned, so a huge value is refused before the cast could make it
  // negative.
  const auto n = non_negative(v, key);
  if (n > static_cast<std::uint64_t>(kLongestWait.count())) {
    fail(fmt::format("\"{}\" must be at most {} (ms)", key, kLongestWait.count()));
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(n));
}

// Flags take the literal true alone; false, 1 and "true" are refused by the callers.
bool is_true(const json::value& v) { return v.is_bool() && v.as_bool(); }

// Recurses through arrays and objects, appending to one shared string. Object members come out in
// the order they were written in the script.
void write_json(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.as_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(value.as_int64()); break;
    case json::kind::uint64: out += std::to_string(value.as_uint64()); break;
    case json::kind::double_: {
      // Remembers where this number begins, so the search below looks at its own characters and
      // not at a dot or letter written earlier.
      const auto start = out.size();
      orvalis::json::append_double(out, value.as_double());
      const std::string_view written(out.data() + start, out.size() - start);
      // A whole-valued double may be written without a fraction, as 100; it then gets ".0". Text
      // with a dot or an exponent already reads as fractional, and an "n" marks text that is not a
      // plain number.
      if (written.find_first_of(".eEn") == std::string_view::npos) out += ".0";
      break;
    }
    case json::kind::string: orvalis::json::append_string(out, value.as_string()); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_json(out, item);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.as_object()) {
        if (!first) out += ',';
        first = false;
        orvalis::json::append_string(out, member.key());
        out += ':';
        write_json(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

// Fills in the action and what belongs to it from the action key alone. The caller guarantees one
// action per line, so no field set here is overwritten by a second action.
void read_action(ScriptStep& step, std::string_view key, const json::value& v) {
  using Action = ScriptStep::Action;
  if (key == "send") {
    step.action = Action::SendText;
    // A string goes out without quotes, so "send": "hi" sends the two bytes hi, which allows
    // malformed messages; other values are sent as JSON text.
    step.payload = v.is_string() ? std::string(v.as_string()) : to_json_text(v);
  } else if (key == "send_binary") {
    if (!v.is_string()) fail("\"send_binary\" must be a string");
    step.action = Action::SendBinary;
    step.payload = v.as_string();
  } else if (key == "ping") {
    step.action = Action::Ping;
    // With true the payload keeps its empty default.
    if (v.is_string()) {
      step.payload = v.as_string();
    } else if (!is_true(v)) {
      fail("\"ping\" must be a payload string or true");
    }
    // WebSocket control frames carry at most 125 bytes of payload.
    if (step.payload.size() > 125) fail("a ping payload holds at most 125 bytes");
  } else if (key == "close") {
    step.action = Action::Close;
    if (is_true(v)) {
      step.close_code = 1000;
    } else {
      const auto code = non_negative(v, "close");
      // The range is checked before narrowing to 16 bits: 70000 would otherwise wrap to 4464 and
      // pass for a valid code.
      if (code != 0 && (code < 1000 || code > 4999)) {
        fail("\"close\" must be true, 0 (no status code) or a code from 1000 to 4999");
      }
      step.close_code = static_cast<std::uint16_t>(code);
    }
  } else if (key == "drop") {
    step.action = Action::Drop;
    // A reset still counts as a Drop; the flag just selects how the connection ends.
    if (v.is_string() && v.as_string() == "reset") {
      step.reset = true;
    } else if (!is_true(v)) {
      fail("\"drop\" must be true or \"reset\"");
    }
  } else if (key == "hold") {
    if (!is_true(v)) fail("\"hold\" must be true");
    step.action = Action::Hold;
  } else if (key == "expect_pong") {
    if (!is_true(v)) fail("\"expect_pong\" must be true");
    step.action = Action::ExpectPong;
  } else if (key == "expect_pong_frame") {
    if (!is_true(v)) fail("\"expect_pong_frame\" must be true");
    step.action = Action::ExpectPongFrame;
  }
}

}  // namespace

// An empty list means the line is not limited to particular subscriptions.
bool ScriptStep::plays_for(std::uint64_t subscription) const {
  return subscriptions.empty() ||
         std::find(subscriptions.begin(), subscriptions.end(), subscription) != subscriptions.end();
}

std::string to_json_text(const json::value& value) {
  std::string out;
  write_json(out, value);
  return out;
}

// Works on one line without knowing the file; `line` is just stored in the step for later log
// messages. An object without an action key is valid and yields a Wait.
ScriptStep parse_script_line(std::string_view text, std::size_t line) {
  using Action = ScriptStep::Action;
  // The error code overload reports bad JSON without throwing, so the message can be worded here.
  json::error_code ec;
  const json::value parsed = json::parse(text, ec);
  if (ec) fail(fmt::format("not valid JSON ({})", ec.message()));
  if (!parsed.is_object()) fail("each line must be a JSON object");
  const auto& obj = parsed.as_object();

  ScriptStep step;
  step.line = line;
  int actions = 0;
  // The first pass finds the action wherever it stands, so {"repeat": 2, "send": "x"} works as
  // well as the reverse order. It also rejects unknown keys, which catches misspelt modifiers.
  for (const auto& member : obj) {
    const std::string_view key = member.key();
    if (std::find(kActionKeys.begin(), kActionKeys.end(), key) != kActionKeys.end()) {
      if (++actions > 1) fail("only one action per line");
      read_action(step, key, member.value());
    } else if (std::find(kModifierKeys.begin(), kModifierKeys.end(), key) == kModifierKeys.end()) {
      fail(fmt::format("unknown key \"{}\"", key));
    }
  }

  if (const auto* v = obj.if_contains("delay_ms")) {
    step.delay = wait(*v, "delay_ms");
  }
  if (const auto* v = obj.if_contains("conn")) {
    if (v->is_array()) {
      for (const auto& n : v->as_array()) step.subscriptions.push_back(positive(n, "conn"));
      // An empty list must be refused, because plays_for would take it as every subscription.
      if (step.subscriptions.empty()) fail("\"conn\" must not be an empty list");
    } else {
      step.subscriptions.push_back(positive(*v, "conn"));
    }
  }
  if (const auto* v = obj.if_contains("repeat")) {
    // Depends on the action read above, as do the checks of "timeout_ms" and "reason".
    if (step.action != Action::SendText && step.action != Action::SendBinary &&
        step.action != Action::Ping) {
      fail("\"repeat\" goes with \"send\", \"send_binary\" or \"ping\"");
    }
    step.repeat = positive(*v, "repeat");
  }
  if (const auto* v = obj.if_contains("timeout_ms")) {
    if (step.action != Action::ExpectPong && step.action != Action::ExpectPongFrame) {
      fail("\"timeout_ms\" goes with \"expect_pong\" or \"expect_pong_frame\"");
    }
    step.timeout = wait(*v, "timeout_ms");
  }
  if (const auto* v = obj.if_contains("reason")) {
    // In a close frame the reason follows the status code, so code 0, which sends none, leaves no
    // place for it.
    if (step.action != Action::Close || step.close_code == 0) {
      fail("\"reason\" goes with \"close\" and a status code");
    }
    // A close frame's 125 bytes include two for the status code, which leaves 123 for the reason.
    if (!v->is_string() || v->as_string().size() > 123) {
      fail("\"reason\" must be a string of at most 123 bytes");
    }
    // Close has no other use for payload, so the reason travels there.
    step.payload = v->as_string();
  }
  return step;
}

// Read as every file a user names is: a FIFO is never waited on, and a script is small.
Script load_script(const std::string& path) {
  // 64 MiB, passed to the error text as well so that it can name the limit.
  constexpr std::size_t kMaxScriptBytes = std::size_t{64} << 20;
  auto read = orvalis::util::read_small_file(path, kMaxScriptBytes);
  if (const auto* error = std::get_if<orvalis::util::FileError>(&read)) {
    fail(fmt::format("{}: cannot open the script: {}", path, error->text(kMaxScriptBytes)));
  }
  std::istringstream in(std::move(std::get<std::string>(read)));
  return read_script(in, path);
}

// Stops at the first bad line by throwing, so a caller never gets a partial script. Empty input
// gives a script with no steps.
Script read_script(std::istream& in, const std::string& path) {
  Script script{path, {}};
  std::string text;
  std::size_t line = 0;
  while (std::getline(in, text)) {
    // Counted before blank lines and comments are skipped, so the number matches the line in an
    // editor.
    ++line;
    // Skipping "\r" makes an empty line of a file with Windows line ends count as blank. A '#' may
    // also be indented.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    try {
      script.steps.push_back(parse_script_line(text, line));
    } catch (const std::exception& e) {
      // Gives the bare message its place, for example "demo.txt:3: only one action per line".
      fail(fmt::format("{}:{}: {}", path, line, e.what()));
    }
  }
  return script;
}

}  // namespace relay_sim
