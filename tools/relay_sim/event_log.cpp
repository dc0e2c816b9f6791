/*
 * Writes log lines to standard output with a flush after each, and turns foreign text into
 * printable ASCII, cutting before escaping so that the limit counts input bytes.
 */
#include "event_log.hpp"

#include <cstdio>

namespace relay_sim {

void log_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string printable(std::string_view text, std::size_t max_chars) {
  std::string out;
  const bool cut = text.size() > max_chars;
  if (cut) text = text.substr(0, max_chars);
  for (unsigned char c : text) {
    // The backslash is escaped too, as \x5c, so a client that sends the characters \x0a cannot
    // pass them off as an escaped newline.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace relay_sim
