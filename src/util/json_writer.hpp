// Compact JSON text writer for event payloads and client messages.
// Doubles are written in the shortest plain decimal that reads back to the same value
// (10.5, never 1.05E1) and non-finite doubles as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::json {

// Appends the shortest round-trip decimal of `value`, or "null" when it is not finite.
void append_double(std::string& out, double value);

// How append_string quotes.
enum class Quoting {
  // Standard JSON escaping; non-ASCII bytes are copied as they are.
  Json,
  // The same, and also safe as a string literal in a script run in the page: byte
  // sequences that are not valid UTF-8 become U+FFFD (a page refuses a whole script that is
  // not valid UTF-8) and the line and paragraph separators U+2028 and U+2029 are escaped.
  Script,
};

// Appends `text` as a double-quoted string literal.
void append_string(std::string& out, std::string_view text, Quoting quoting = Quoting::Json);

// Builds one compact JSON text. Members are written in call order; the writer inserts
// the commas. Nesting is the caller's business: every begin_* needs its end_*.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(double number);
  Writer& value(std::int64_t number);
  Writer& value(std::uint64_t number);
  Writer& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  Writer& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  Writer& value(bool flag);
  Writer& null();
  template <class T>
  Writer& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }

  // Makes room for `bytes` of text up front, sparing the copies of a growing buffer.
  Writer& reserve(std::size_t bytes) {
    out_.reserve(bytes);
    return *this;
  }

  // Inserts already serialised JSON as one value.
  Writer& raw(std::string_view json);

  const std::string& str() const& noexcept { return out_; }
  std::string str() && noexcept { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace orvalis::json
