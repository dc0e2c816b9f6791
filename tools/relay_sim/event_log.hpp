// The simulator's log on standard output. Tests and helper scripts wait on these lines, so
// each one is written whole and flushed at once, and text that came from a client is made
// printable first so a client can never forge or break a line.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace relay_sim {

// Writes one line and flushes it.
void log_line(std::string_view line);

template <class... Args>
void log_event(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Client-supplied text as it may appear in a log line: control and non-ASCII bytes are
// written as \xNN, and anything past `max_chars` is cut and marked with "...".
std::string printable(std::string_view text, std::size_t max_chars = 80);

}  // namespace relay_sim
