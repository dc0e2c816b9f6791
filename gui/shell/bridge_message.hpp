// What bridge.js sends on the "orvalis" message handler, read from its JSON text. Plain
// functions without GTK or WebKit: the page's text is outside input, read the same way in
// the shell and in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace orvalis_gui {

// A page call: {"page": tag, "id": integer, "command": name, "args": JSON text}.
struct PageCall {
  std::string page;
  std::int64_t id = 0;
  std::string command;
  std::string args;

  friend bool operator==(const PageCall&, const PageCall&) = default;
};

// The report that the document's controller listens: {"page": tag, "listening": true}.
struct ListeningReport {
  friend bool operator==(const ListeningReport&, const ListeningReport&) = default;
};

// Anything else (not JSON, not an object, a member missing or of another JSON class): not
// from bridge.js, so there is nobody to answer.
struct ForeignMessage {
  friend bool operator==(const ForeignMessage&, const ForeignMessage&) = default;
};

using BridgeMessage = std::variant<ForeignMessage, ListeningReport, PageCall>;

BridgeMessage read_bridge_message(std::string_view text);

}  // namespace orvalis_gui
