// The arguments of the page's commands, read from the call's JSON object. Keys are lower
// camel case ("apiKey", "luldWsUrl"); keys beyond the expected ones are ignored; a missing
// key or one of the wrong JSON type rejects the call before any handler runs.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "command_result.hpp"

namespace orvalis_gui {

// Reads typed arguments; the first problem is kept as the rejection text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const boost::json::object* args) : command_(command), args_(args) {}

  std::string string(std::string_view key);
  bool boolean(std::string_view key);
  // Only JSON integers of 0 or more: -1, 1.5 and even 10.0 are refused.
  std::size_t unsigned_integer(std::string_view key);
  // Any JSON number; `expected` names what it must be in the rejection text.
  double number(std::string_view key, std::string_view expected = "a number");
  // A string that may be left out (or null): none then.
  std::optional<std::string> optional_string(std::string_view key);
  // An array of strings that may be left out (or null): none then.
  std::optional<std::vector<std::string>> optional_string_list(std::string_view key);
  // A boolean that may be left out: `absent` then.
  bool optional_boolean(std::string_view key, bool absent);

  const std::string& error() const { return error_; }
  // Every key asked for so far, in order, also after the first problem: what a command
  // reads (the architecture map's test compares it with the contract's table).
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  void note(std::string_view key);
  const boost::json::value* find(std::string_view key, std::string_view expected);
  void reject(std::string_view key, std::string_view expected);

  std::string_view command_;
  const boost::json::object* args_;
  std::string error_;
  std::vector<std::string> keys_;
};

struct NoArgs {
  static NoArgs read(ArgReader&) { return {}; }
};

struct ConnectArgs {
  std::string symbol;
  std::size_t depth = 0;
  static ConnectArgs read(ArgReader& args);
};

struct DepthArgs {
  std::size_t depth = 0;
  static DepthArgs read(ArgReader& args);
};

struct VisibleArgs {
  bool visible = false;
  static VisibleArgs read(ArgReader& args);
};

struct EnabledArgs {
  bool enabled = false;
  static EnabledArgs read(ArgReader& args);
};

struct OpenWindowArgs {
  std::optional<std::string> symbol;
  std::optional<std::string> group;  // the new window's link group; none: "none"
  static OpenWindowArgs read(ArgReader& args);
};

struct SaveSettingsArgs {
  std::string remote;
  std::string api_key;
  std::string luld_ws_url;
  static SaveSettingsArgs read(ArgReader& args);
};

// The argument object of a call, or the rejection text. An empty or "null" text stands for
// no arguments.
std::variant<boost::json::object, std::string> parse_arg_object(std::string_view command,
                                                                 std::string_view args_json);

// What `read` takes from the call's JSON text, or the rejection text: the one way a call's
// arguments are read, by the command table and by whatever checks an argument record.
template <class Read>
auto parse_args(std::string_view command, std::string_view args_json, Read read)
    -> std::variant<std::invoke_result_t<Read&, ArgReader&>, std::string> {
  auto object = parse_arg_object(command, args_json);
  if (auto* rejection = std::get_if<std::string>(&object)) return std::move(*rejection);
  ArgReader reader(command, &std::get<boost::json::object>(object));
  auto args = read(reader);
  if (!reader.error().empty()) return reader.error();
  return args;
}

// `Args` read from the call's JSON text, or the rejection text.
template <class Args>
std::variant<Args, std::string> parse_args(std::string_view command, std::string_view args_json) {
  return parse_args(command, args_json, &Args::read);
}

}  // namespace orvalis_gui
