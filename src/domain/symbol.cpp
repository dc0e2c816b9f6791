#include "domain/symbol.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvalis::domain {
namespace {

// Length of the Unicode white-space character (UTF-8) at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) return 1;
  for (auto space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

// The code point at the start of `text` and its length, or none for bytes that are not
// UTF-8 (a stray continuation byte, a cut sequence, an overlong form, a surrogate, a value
// past U+10FFFF).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

// Control characters, and the invisible ones that move, join or hide what follows them.
bool unprintable(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr std::array<Range, 12> kRefused = {{
      {0x00, 0x1F},        // C0 controls: tab, newline, escape...
      {0x7F, 0x9F},        // DEL and the C1 controls
      {0xAD, 0xAD},        // soft hyphen
      {0x061C, 0x061C},    // Arabic letter mark
      {0x180E, 0x180E},    // Mongolian vowel separator
      {0x200B, 0x200F},    // zero-width characters, left-to-right and right-to-left marks
      {0x2028, 0x202E},    // line and paragraph separators, bidi embeddings and overrides
      {0x2060, 0x206F},    // word joiner, invisible operators, bidi isolates
      {0xFEFF, 0xFEFF},    // byte order mark
      {0xFFF9, 0xFFFB},    // interlinear annotation
      {0xFFFE, 0xFFFF},    // not characters
      {0xE0000, 0xE007F},  // tags
  }};
  return std::any_of(kRefused.begin(), kRefused.end(), [c](Range r) { return c >= r.first && c <= r.last; });
}

}  // namespace

std::string normalize_symbol(std::string_view symbol) {
  while (std::size_t n = leading_space(symbol)) symbol.remove_prefix(n);
  while (std::size_t n = trailing_space(symbol)) symbol.remove_suffix(n);
  std::string out(symbol);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

std::optional<std::string> symbol_refusal(std::string_view symbol) {
  if (symbol.size() > kMaxSymbolBytes) {
    return "Symbol is too long (at most " + std::to_string(kMaxSymbolBytes) + " bytes)";
  }
  while (!symbol.empty()) {
    const auto point = decode(symbol);
    if (!point || unprintable(point->value)) return std::string("Symbol may hold only printable characters");
    symbol.remove_prefix(point->length);
  }
  return std::nullopt;
}

}  // namespace orvalis::domain
