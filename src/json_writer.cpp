/*
 * Builds compact JSON by appending to one string, with need_comma_ as the state shared by the
 * methods: true once a value is complete, false right after an opening bracket or a key. The
 * caller keeps the structure valid by giving a key before each object member and pairing each
 * begin with its end; nesting is not checked here.
 */
#include "json_writer.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cmath>

namespace orvalis::json {

// JSON has no NaN or infinity, so both are written as null.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Fixed notation keeps the text a plain decimal; shortest round trip in that notation.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // Fixed notation can outgrow the buffer: 1e300 needs 301 digits. The plain overload then writes
  // the short form, 1e+300.
  if (ec != std::errc{}) {
    end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  }
  out.append(buf, end);
}

void append_string(std::string& out, std::string_view text) {
  out += boost::json::serialize(boost::json::string(text));
}

// For {"a":1,"b":2} the comma comes from the second key: the value 1 left the flag set, while the
// brace and each colon cleared it.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

// A closed object is itself a finished value, so whatever follows it needs a comma.
Writer& Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}

Writer& Writer::value(double number) {
  separate();
  append_double(out_, number);
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
  return *this;
}

Writer& Writer::value(std::uint64_t number) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
  return *this;
}

Writer& Writer::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

// The text goes in unescaped and unchecked, so it must be exactly one complete JSON value.
Writer& Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

}  // namespace orvalis::json
