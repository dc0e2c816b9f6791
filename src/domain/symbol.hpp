// A stock symbol as the viewer takes it, from wherever it comes: the page's connect, the
// command line, another launch's window request, a recording, the alerts file. Each entry
// trims and upper-cases it (normalize_symbol), then checks it (symbol_refusal): the symbol
// ends up in log lines, window titles, the relay's subscription and the files the viewer
// writes, so a control character or an escape sequence must never get that far.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::domain {

// Far above any real symbol (a few letters, an option's 21 characters).
inline constexpr std::size_t kMaxSymbolBytes = 32;

// White space (Unicode's, in UTF-8) trimmed from both ends, then ASCII letters upper-cased.
std::string normalize_symbol(std::string_view symbol);

// Why `symbol` cannot be a symbol, as a text for whoever gave it; none when it can. A symbol
// is valid UTF-8 of at most kMaxSymbolBytes, printable throughout: no control character
// (C0, DEL, C1) and none of the invisible characters that reorder or hide text (bidi
// controls, zero-width characters, line and paragraph separators, the byte order mark).
// The empty text passes: what no symbol means is the caller's business.
std::optional<std::string> symbol_refusal(std::string_view symbol);

}  // namespace orvalis::domain
