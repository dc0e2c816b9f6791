// Decoding and encoding of the settings file's text.
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include "files/settings.hpp"
#include "util/json_writer.hpp"

namespace orvalis_gui {
namespace {

namespace bj = boost::json;

// An index into this array identifies a setting throughout the file: field() maps the same
// numbers, seen_ uses them, array input is read in this order and the encoder writes in it.
// Reordering one without the others would mix up the settings.
constexpr std::array<std::string_view, 3> kKeys = {"remote", "api_key", "luld_ws_url"};

// Works for const and non-const SavedSettings, whose three members share one type. AppSettings
// would not compile here, because its members differ and auto& needs a single return type. Index 2
// falls to the default case.
template <class Settings>
auto& field(Settings& s, std::size_t index) {
  switch (index) {
    case 0:
      return s.remote;
    case 1:
      return s.api_key;
    default:
      return s.luld_ws_url;
  }
}

// Event handler for the JSON parser. Boost.JSON's DOM silently keeps the last of two equal
// keys, so the file is decoded from parser events to see repeated keys and wrong types.
class SettingsHandler {
 public:
  // The handler sets no size limits of its own. For the file on disk, kMaxSettingsFileBytes
  // already bounds the text.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  SavedSettings result;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code& ec) { return top_ != Top::None || fail(ec); }

  bool on_object_begin(bj::error_code& ec) {
    // Depth 0 is outside the document and depth 1 directly inside its outer container. Anything
    // deeper belongs to an ignored value and is only counted, so that the way back to depth 1 is
    // noticed.
    if (depth_ == 0) {
      top_ = Top::Object;
    } else if (depth_ == 1 && !nested_container(ec)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(bj::error_code& ec) {
    if (depth_ == 0) {
      top_ = Top::Array;
    } else if (depth_ == 1 && !nested_container(ec)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t n, bj::error_code& ec) {
    --depth_;
    // Catches arrays that are too short: ["a", "b"] ends with n = 2 and fails.
    if (depth_ == 0 && n != kKeys.size()) return fail(ec);
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    // The parser may deliver a key in several pieces, so they are collected until on_key brings
    // the last one.
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (depth_ != 1) return true;
    text_.append(s.data(), s.size());
    // Stays -1 for an unknown key, which makes the value that follows an ignored one.
    slot_ = -1;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (text_ == kKeys[i]) {
        if (seen_[i]) return fail(ec);
        seen_[i] = true;
        slot_ = static_cast<int>(i);
      }
    }
    text_.clear();
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (depth_ != 1) return true;
    // begin_value must run once per string, not once per piece: in an array each call takes
    // another place.
    if (!string_started_) {
      if (!begin_value(ec)) return false;
      string_started_ = true;
    }
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ != 1) return true;
    if (!string_started_ && !begin_value(ec)) return false;
    string_started_ = false;
    text_.append(s.data(), s.size());
    if (slot_ >= 0) field(result, static_cast<std::size_t>(slot_)) = std::move(text_);
    // Keys and values share this buffer. Clearing it drops an ignored string and gives a
    // moved-from one a known state.
    text_.clear();
    return true;
  }

  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code& ec) { return other_value(ec); }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code& ec) { return other_value(ec); }
  bool on_double(double, bj::string_view, bj::error_code& ec) { return other_value(ec); }
  bool on_bool(bool, bj::error_code& ec) { return other_value(ec); }
  bool on_null(bj::error_code& ec) {
    if (depth_ == 0) return fail(ec);
    // In an array null still uses up a place: [null, "k", null] sets only api_key.
    if (depth_ == 1) return begin_value(ec);  // null leaves the setting absent
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  enum class Top { None, Object, Array };

  static bool fail(bj::error_code& ec) {
    // The parser requires an error code whenever a handler returns false. Which one does not
    // matter, as the decoder only tests that it is set.
    ec = bj::error::syntax;
    return false;
  }

  // A value directly inside the top-level container: in an array it takes the next of
  // the three places (a fourth item is an error); in an object the key chose the place.
  bool begin_value(bj::error_code& ec) {
    if (top_ == Top::Array) {
      // Checked before the increment, so slot_ stays within 0 to 2 and is a valid index for
      // field().
      if (items_ >= kKeys.size()) return fail(ec);
      slot_ = static_cast<int>(items_++);
    }
    return true;
  }

  // An object or array directly inside the top-level container: never one of the three
  // values, so only allowed under a key that is not one of them.
  bool nested_container(bj::error_code& ec) {
    if (top_ == Top::Array) return fail(ec);
    return slot_ < 0 || fail(ec);
  }

  // A number or boolean: allowed only under a key that is not one of the three.
  bool other_value(bj::error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ != 1) return true;
    if (!begin_value(ec)) return false;
    // In an array begin_value has just set slot_ to a real place, so a number or boolean there
    // fails.
    return slot_ < 0 || fail(ec);
  }

  Top top_ = Top::None;
  std::size_t depth_ = 0;
  // Place of the current value in kKeys, or -1 when it is to be ignored.
  int slot_ = -1;
  std::size_t items_ = 0;
  std::array<bool, 3> seen_{};
  bool string_started_ = false;
  std::string text_;
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte counts among the bytes left, so a three-byte sequence with two left is
    // rejected before the loop could read past the end.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode. C3 A9 gives (3 << 6) | 0x29 =
    // 0xE9, at least 0x80, and passes; C0 80 gives 0 and fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::optional<SavedSettings> decode_saved_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  bj::basic_parser<SettingsHandler> parser{bj::parse_options{}};
  bj::error_code ec;
  // False says that no more input follows, so an incomplete document is an error. Parsing can stop
  // at the end of the document, so the loop below checks what is left.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || !parser.done()) return std::nullopt;
  for (char c : text.substr(used)) {
    if (!is_json_whitespace(c)) return std::nullopt;
  }
  return parser.handler().result;
}

std::string encode_saved_settings(const SavedSettings& settings) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto& value = field(settings, i);
    out += "  ";
    orvalis::json::append_string(out, kKeys[i]);
    out += ": ";
    if (value) {
      orvalis::json::append_string(out, *value);
    } else {
      // An absent setting is written as null, which decodes back to absent, so all three keys
      // appear in every file.
      out += "null";
    }
    out += i + 1 < kKeys.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

std::vector<std::string_view> overridden_options(const SavedSettings& saved, const AppSettings& from_options) {
  std::vector<std::string_view> names;
  if (saved.remote && *saved.remote != from_options.remote) names.push_back("remote");
  // Compares the optionals themselves, so a saved key also counts as overriding when the options
  // hold none.
  if (saved.api_key && saved.api_key != from_options.api_key) names.push_back("api_key");
  if (saved.luld_ws_url && *saved.luld_ws_url != from_options.luld_ws_url) names.push_back("luld_ws_url");
  return names;
}

AppSettings merge_settings(const SavedSettings& saved, AppSettings from_options) {
  if (saved.remote) from_options.remote = *saved.remote;
  if (saved.api_key) from_options.api_key = *saved.api_key;
  if (saved.luld_ws_url) from_options.luld_ws_url = *saved.luld_ws_url;
  return from_options;
}

}  // namespace orvalis_gui
