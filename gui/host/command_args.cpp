/*
 * Reads a command's arguments out of its JSON text, turning the first problem into the rejection
 * text. parse_arg_object yields the object, and a `read` function then asks an ArgReader for one
 * key after another. Once an error is set, later reads return filler values such as an empty
 * string or 0 without touching the error, so the `read` functions need no checks between keys. The
 * caller must therefore test error() before using the result, as parse_args does.
 */
#include "command_args.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <algorithm>

namespace orvalis_gui {

namespace bj = boost::json;

std::string ArgReader::string(std::string_view key) {
  const bj::value* v = find(key, "a string");
  if (v == nullptr) return {};
  if (!v->is_string()) return reject(key, "a string"), std::string();
  return std::string(v->get_string());
}

bool ArgReader::boolean(std::string_view key) {
  const bj::value* v = find(key, "a boolean");
  if (v == nullptr) return false;
  if (!v->is_bool()) return reject(key, "a boolean"), false;
  return v->get_bool();
}

std::size_t ArgReader::unsigned_integer(std::string_view key) {
  const bj::value* v = find(key, "a non-negative integer");
  if (v == nullptr) return 0;
  // The parser stores an integer as int64 when it fits and as uint64 only above that range, so 15
  // arrives through the next line and 9223372036854775808 through this one. 10.0 is a double and
  // matches neither.
  if (v->is_uint64()) return static_cast<std::size_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::size_t>(v->get_int64());
  reject(key, "a non-negative integer");
  return 0;
}

double ArgReader::number(std::string_view key, std::string_view expected) {
  const bj::value* v = find(key, expected);
  if (v == nullptr) return 0.0;
  if (!v->is_number()) return reject(key, expected), 0.0;
  return v->to_number<double>();
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  note(key);
  if (!error_.empty() || args_ == nullptr) return std::nullopt;
  const bj::value* v = args_->if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The key is present and not null here, so string() only has to check the type. It notes the key
  // again, which note() ignores.
  return string(key);
}

std::optional<std::vector<std::string>> ArgReader::optional_string_list(std::string_view key) {
  note(key);
  if (!error_.empty() || args_ == nullptr) return std::nullopt;
  const bj::value* v = args_->if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  constexpr std::string_view kExpected = "an array of strings or null";
  if (!v->is_array()) return reject(key, kExpected), std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->get_array().size());
  for (const bj::value& item : v->get_array()) {
    // One wrong item rejects the whole list. An empty array passes and gives an empty list, which
    // differs from the none of a missing key or null.
    if (!item.is_string()) return reject(key, kExpected), std::nullopt;
    out.emplace_back(item.get_string());
  }
  return out;
}

bool ArgReader::optional_boolean(std::string_view key, bool absent) {
  note(key);
  // Unlike the optional string and list, an explicit null is not taken as absent: the key is
  // there, so boolean() rejects it.
  if (!error_.empty() || args_ == nullptr || !args_->contains(key)) return absent;
  return boolean(key);
}

void ArgReader::note(std::string_view key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.emplace_back(key);
}

const bj::value* ArgReader::find(std::string_view key, std::string_view expected) {
  // Noted before the error check, so keys() stays complete even when an earlier key has already
  // failed.
  note(key);
  if (!error_.empty()) return nullptr;
  const bj::value* v = args_ == nullptr ? nullptr : args_->if_contains(key);
  if (v == nullptr) {
    error_ = invalid_args(command_, key,
                          "missing required key " + std::string(key) + " (expected " + std::string(expected) + ")");
  }
  return v;
}

void ArgReader::reject(std::string_view key, std::string_view expected) {
  // Overwrites without a check because callers get here only after finding a value while no error
  // was set, so the first problem is kept.
  error_ = invalid_args(command_, key, "expected " + std::string(expected));
}

ConnectArgs ConnectArgs::read(ArgReader& args) {
  ConnectArgs out;
  // The order of the reads decides which problem is reported: with both keys wrong, the text names
  // `symbol`.
  out.symbol = args.string("symbol");
  out.depth = args.unsigned_integer("depth");
  return out;
}

DepthArgs DepthArgs::read(ArgReader& args) { return {args.unsigned_integer("depth")}; }

VisibleArgs VisibleArgs::read(ArgReader& args) { return {args.boolean("visible")}; }

EnabledArgs EnabledArgs::read(ArgReader& args) { return {args.boolean("enabled")}; }

OpenWindowArgs OpenWindowArgs::read(ArgReader& args) {
  OpenWindowArgs out;
  out.symbol = args.optional_string("symbol");
  out.group = args.optional_string("group");
  return out;
}

SaveSettingsArgs SaveSettingsArgs::read(ArgReader& args) {
  SaveSettingsArgs out;
  out.remote = args.string("remote");
  out.api_key = args.string("apiKey");
  out.luld_ws_url = args.string("luldWsUrl");
  return out;
}

std::variant<bj::object, std::string> parse_arg_object(std::string_view command, std::string_view args_json) {
  // Starts as JSON null, so an empty text skips the parser, which would refuse it, and becomes an
  // empty object just as "null" does. Required keys are then reported as missing one by one by the
  // reader.
  bj::value parsed;
  if (!args_json.empty()) {
    bj::error_code ec;
    parsed = bj::parse(args_json, ec);
    if (ec) return invalid_args(command, {}, "not valid JSON");
  }
  if (parsed.is_null()) return bj::object();
  if (!parsed.is_object()) return invalid_args(command, {}, "expected a JSON object");
  return std::move(parsed.get_object());
}

}  // namespace orvalis_gui
