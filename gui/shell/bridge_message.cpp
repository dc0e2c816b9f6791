/*
 * Sorts one JSON text from the page into a listening report, a page call or a foreign message.
 * Parsing reports through an error code, so malformed text ends as a ForeignMessage, not as an
 * exception. The listening test runs first, so an object with "listening": true is a report even
 * if it also holds a full call.
 */
#include "bridge_message.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace orvalis_gui {

namespace {

bool is_listening_report(const boost::json::object& object) {
  const auto* listening = object.if_contains("listening");
  return listening != nullptr && listening->is_bool() && listening->get_bool();
}

BridgeMessage read_call(const boost::json::object& object) {
  const auto* page = object.if_contains("page");
  const auto* id = object.if_contains("id");
  const auto* command = object.if_contains("command");
  const auto* args = object.if_contains("args");
  // The id must be an integer within int64: 7 passes, while 7.0 is parsed as a double and makes
  // the message foreign.
  if (!page || !page->is_string() || !id || !id->is_int64() || !command || !command->is_string() || !args ||
      !args->is_string()) {
    return ForeignMessage{};
  }
  return PageCall{std::string(page->get_string()), id->get_int64(), std::string(command->get_string()),
                  std::string(args->get_string())};
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text) {
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(text, error);
  if (error || !value.is_object()) return ForeignMessage{};
  if (is_listening_report(value.get_object())) return ListeningReport{};
  return read_call(value.get_object());
}

}  // namespace orvalis_gui
