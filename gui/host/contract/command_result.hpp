// What a page's command answers, in one place every part of the host may use: its result or
// its refusal, and the one form of the text that refuses an argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalis_gui {

// The refusal text of a command, or none on success (the result is then null).
using CommandError = std::optional<std::string>;

// The outcome handed back to the page: the JSON text of the result ("null" for none), or
// the refusal text unchanged.
struct CommandResult {
  bool ok = true;
  std::string body = "null";
};

// "invalid args `key` for command `command`: problem"; without a key, the call's arguments
// as a whole. The page reads the key out of it (the alerts panel marks that field).
inline std::string invalid_args(std::string_view command, std::string_view key, std::string_view problem) {
  std::string text = "invalid args ";
  if (!key.empty()) text.append("`").append(key).append("` ");
  return text.append("for command `").append(command).append("`: ").append(problem);
}

}  // namespace orvalis_gui
