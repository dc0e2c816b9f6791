/*
 * Turns a list of SavedWindow into one JSON text and back, and moves that text to and from disk.
 * On the way out, save_windows has encode_workspace wrap what write_window makes of each window.
 * On the way in, decode_workspace checks the envelope first, then hands each window to
 * read_window, whose WindowReader holds the first problem; one bad window refuses the whole text.
 * The same decoder serves two readers: read_saved_windows hands the reason back to its caller,
 * while load_workspace logs it, moves a damaged file aside and returns an empty list.
 */
#include "workspace_file.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <limits>

#include "atomic_file.hpp"
#include "domain/symbol.hpp"
#include "set_aside.hpp"
#include "settings.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace orvalis_gui {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// What says a text is this program's workspace, and which form it has.
constexpr std::string_view kMarker = "orvalis_workspace";
// Must equal the number in the file exactly. Raising it makes decode_workspace refuse files
// written before, and load_workspace then sets such a workspace file aside as damaged.
constexpr std::int64_t kFormat = 1;
// Far past any screen, and never near what an int holds.
constexpr std::int64_t kMaxCoordinate = 100000;

// Its keys mirror those read_window asks for. Apart from `tape_filter`, a key missing from the
// text refuses the window, so a key made required in the reader also refuses the files saved
// before it existed.
void write_window(orvalis::json::Writer& w, const SavedWindow& window) {
  w.begin_object();
  w.key("symbol").value(window.symbol);
  w.key("depth").value(static_cast<std::uint64_t>(window.depth));
  w.key("stats_visible").value(window.stats_visible);
  w.key("luld_enabled").value(window.luld_enabled);
  w.key("always_on_top").value(window.always_on_top);
  w.key("chart").value(window.view.chart);
  w.key("chart_split").value(window.view.chart_split);
  w.key("zoom").value(window.view.zoom);
  w.key("link_group").value(window.view.link_group);
  const auto& g = window.geometry;
  // An absent number is written as null and its key is still there, because WindowReader::integer
  // takes null as no value but a missing key as an error.
  auto coordinate = [&w](const std::optional<int>& c) {
    if (c) w.value(static_cast<std::int64_t>(*c));
    else w.null();
  };
  w.key("x");
  coordinate(g ? g->x : std::nullopt);
  w.key("y");
  coordinate(g ? g->y : std::nullopt);
  w.key("width");
  // Width and height are plain ints inside the geometry, unlike x and y, so they are wrapped to go
  // through the same lambda. Without a geometry all four keys are null.
  coordinate(g ? std::optional<int>(g->width) : std::nullopt);
  w.key("height");
  coordinate(g ? std::optional<int>(g->height) : std::nullopt);
  w.key("tape_filter");
  const auto& filter = window.tape_filter;
  // An inactive filter becomes null, which read_tape_filter accepts by leaving the window's
  // default filter untouched.
  if (!filter.active()) {
    w.null();
  } else {
    w.begin_object().key("min_size").value(filter.min_size).key("exchanges");
    // No list and an empty list stay apart in the text: the first is null, the second [].
    if (filter.exchanges) {
      w.begin_array();
      for (const auto& exchange : *filter.exchanges) w.value(exchange);
      w.end_array();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_object();
}

// Reads one window's keys; the first problem is kept.
class WindowReader {
 public:
  // Keeps a reference only, so the JSON object must outlive the reader.
  explicit WindowReader(const bj::object& o) : o_(o) {}

  // Empty while no problem has been met. The getters return placeholders on failure, so their
  // results count only if this is still empty at the end.
  const std::string& error() const { return error_; }

  std::string string(std::string_view key) {
    const bj::value* v = o_.if_contains(key);
    if (v == nullptr || !v->is_string()) return fail(key, "a string"), std::string();
    return std::string(v->get_string());
  }
  std::optional<std::string> optional_string(std::string_view key) {
    const bj::value* v = o_.if_contains(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) return fail(key, "a string or null"), std::nullopt;
    return std::string(v->get_string());
  }
  bool boolean(std::string_view key) {
    const bj::value* v = o_.if_contains(key);
    if (v == nullptr || !v->is_bool()) return fail(key, "a boolean"), false;
    return v->get_bool();
  }
  // Null means no value, but the key itself must be present: a missing one is recorded as a
  // problem.
  std::optional<bool> optional_boolean(std::string_view key) {
    const bj::value* v = o_.if_contains(key);
    if (v != nullptr && v->is_null()) return std::nullopt;
    if (v == nullptr || !v->is_bool()) return fail(key, "a boolean or null"), std::nullopt;
    return v->get_bool();
  }
  // A missing or non-numeric value becomes NaN. NaN fails both comparisons, so the negated test
  // refuses it along with numbers out of range; written as `n < low || n > high` it would let NaN
  // through. Integers are accepted too, so 1 reads as 1.0.
  double number(std::string_view key, double low, double high) {
    const bj::value* v = o_.if_contains(key);
    const double n = v != nullptr && v->is_number() ? v->to_number<double>() : std::nan("");
    if (!(n >= low && n <= high)) return fail(key, range(low, high)), low;
    return n;
  }
  // Returns none both for null, which records nothing, and for a failure, which does. A caller
  // that needs a number has to handle null itself, as read_window does for `depth`.
  std::optional<int> integer(std::string_view key, std::int64_t low, std::int64_t high) {
    const bj::value* v = o_.if_contains(key);
    if (v == nullptr || !(v->is_null() || v->is_int64() || v->is_uint64())) {
      return fail(key, "an integer or null"), std::nullopt;
    }
    if (v->is_null()) return std::nullopt;
    // The parser uses uint64 only for integers too large for int64, so that branch needs no test
    // against `low`. Comparing it as unsigned avoids a cast that could turn a huge value negative
    // and pass it as small.
    const bool fits = v->is_int64() ? v->get_int64() >= low && v->get_int64() <= high
                                    : v->get_uint64() <= static_cast<std::uint64_t>(high);
    // For `x` at 200000 the problem reads "`x` is not from -100000 to 100000".
    if (!fits) return fail(key, "from " + std::to_string(low) + " to " + std::to_string(high)), std::nullopt;
    return static_cast<int>(v->is_int64() ? v->get_int64() : static_cast<std::int64_t>(v->get_uint64()));
  }

  void fail(std::string_view key, std::string_view expected) {
    if (error_.empty()) error_ = "`" + std::string(key) + "` is not " + std::string(expected);
  }
  void fail_with(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

 private:
  static std::string range(double low, double high) {
    std::string text = "a number from ";
    orvalis::json::append_double(text, low);
    text += " to ";
    orvalis::json::append_double(text, high);
    return text;
  }

  const bj::object& o_;
  std::string error_;
};

// The tape's filter as set_tape_filter takes it: none or null the whole tape; else
// {"min_size": integer, "exchanges": [names] or null}. Why it is refused, or none.
std::optional<std::string> read_tape_filter(const bj::value* value, orvalis::tape::TapeFilter& into) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  const bj::object* o = value->if_object();
  const bj::value* min_size = o != nullptr ? o->if_contains("min_size") : nullptr;
  // A value that is not an object also ends here, since `min_size` is then null. Past this test
  // `o` is known to be set, which the next lookup relies on.
  if (min_size == nullptr || !(min_size->is_uint64() || (min_size->is_int64() && min_size->get_int64() >= 0))) {
    return std::string("`tape_filter`: `min_size` is not an integer of 0 or more");
  }
  std::optional<std::vector<std::string>> exchanges;
  const bj::value* names = o->if_contains("exchanges");
  if (names != nullptr && !names->is_null()) {
    if (!names->is_array() || names->get_array().size() > orvalis::tape::kMaxFilterExchanges) {
      return std::string("`tape_filter`: `exchanges` is not a list of at most 64 names");
    }
    exchanges.emplace();
    for (const bj::value& name : names->get_array()) {
      if (!name.is_string()) return std::string("`tape_filter`: an exchange is not a string");
      exchanges->emplace_back(name.get_string());
    }
  }
  // The cast cannot wrap: a negative int64 was refused above.
  const std::uint64_t size = min_size->is_uint64() ? min_size->get_uint64() : static_cast<std::uint64_t>(min_size->get_int64());
  auto made = orvalis::tape::make_tape_filter(size, std::move(exchanges));
  // `into` is assigned only after this test, so a refused filter leaves it as it was.
  if (auto* refusal = std::get_if<std::string>(&made)) return "`tape_filter`: " + *refusal;
  into = std::get<orvalis::tape::TapeFilter>(std::move(made));
  return std::nullopt;
}

// Reads on after a problem with placeholder values, as the reader keeps just the first one. The
// window is returned only when no problem was recorded, so no placeholder gets out.
std::variant<SavedWindow, std::string> read_window(const bj::object& o) {
  WindowReader r(o);
  SavedWindow window;
  // The check below sees the normalised symbol, the same form that is kept.
  window.symbol = orvalis::domain::normalize_symbol(r.string("symbol"));
  if (auto refusal = orvalis::domain::symbol_refusal(window.symbol)) r.fail_with("`symbol`: " + *refusal);
  const auto depth = r.integer("depth", 1, kMaxSavedDepth);
  // Adds a problem only for a null depth. For 5000 the reader already holds "`depth` is not from 1
  // to 1000", and this later text is dropped; the 1 below merely fills the field until the error
  // is returned.
  if (!depth) r.fail("depth", "a depth from 1 to " + std::to_string(kMaxSavedDepth));
  window.depth = static_cast<std::size_t>(depth.value_or(1));
  window.stats_visible = r.boolean("stats_visible");
  window.luld_enabled = r.boolean("luld_enabled");
  window.always_on_top = r.boolean("always_on_top");
  window.view.chart = r.optional_boolean("chart");
  window.view.chart_split = r.number("chart_split", kMinChartSplit, kMaxChartSplit);
  window.view.zoom = r.number("zoom", kMinZoom, kMaxZoom);
  window.view.link_group = r.string("link_group");
  if (r.error().empty() && !is_link_group(window.view.link_group)) r.fail_with(link_group_refusal());
  const auto x = r.integer("x", -kMaxCoordinate, kMaxCoordinate);
  const auto y = r.integer("y", -kMaxCoordinate, kMaxCoordinate);
  const auto width = r.integer("width", 1, kMaxCoordinate);
  const auto height = r.integer("height", 1, kMaxCoordinate);
  // A size is needed for a geometry, a position is not: with null x and y the size is still kept,
  // while a null width or height drops the position too.
  if (width && height) window.geometry = WindowGeometry{x, y, *width, *height};
  if (auto problem = read_tape_filter(o.if_contains("tape_filter"), window.tape_filter)) r.fail_with(*problem);
  if (!r.error().empty()) return r.error();
  return window;
}

// Spelled-out ASCII ranges do not depend on the locale. Bytes of accented letters in UTF-8 fall
// outside them, and so does '/', which keeps a name to one path component.
bool layout_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

std::string link_group_refusal() {
  std::string text = "The link group must be one of";
  for (std::size_t i = 0; i < kLinkGroups.size(); ++i) text += (i == 0 ? " " : ", ") + std::string(kLinkGroups[i]);
  return text;
}

// An empty list still gives valid JSON, but decode_workspace refuses it with "no window".
std::string encode_workspace(const std::vector<SavedWindow>& windows) {
  std::string text = "{\"" + std::string(kMarker) + "\":" + std::to_string(kFormat) + ",\"windows\":[\n";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    orvalis::json::Writer w;
    write_window(w, windows[i]);
    if (i > 0) text += ",\n";
    text += w.str();
  }
  text += "\n]}\n";
  return text;
}

std::variant<std::vector<SavedWindow>, std::string> decode_workspace(std::string_view text) {
  bj::error_code ec;
  const bj::value root = bj::parse(text, ec);
  if (ec) return "not valid JSON: " + ec.message();
  const bj::object* o = root.if_object();
  const bj::value* marker = o != nullptr ? o->if_contains(kMarker) : nullptr;
  if (marker == nullptr) return std::string("not a workspace: no \"orvalis_workspace\" marker");
  // A marker of 1.0 is refused as well, since it parses as a double.
  if (!marker->is_int64() || marker->get_int64() != kFormat) {
    return std::string("a workspace of another form than this program writes");
  }
  const bj::value* list = o->if_contains("windows");
  if (list == nullptr || !list->is_array()) return std::string("no \"windows\" array");
  const bj::array& items = list->get_array();
  if (items.empty()) return std::string("no window");
  if (items.size() > kMaxSavedWindows) return "more than " + std::to_string(kMaxSavedWindows) + " windows";
  std::vector<SavedWindow> windows;
  for (const bj::value& item : items) {
    // Counts from 1. The first bad window ends the loop, so the windows decoded so far give its
    // place: with two done, the text starts "window 3: ".
    const std::string where = "window " + std::to_string(windows.size() + 1) + ": ";
    if (!item.is_object()) return where + "not an object";
    auto window = read_window(item.get_object());
    if (auto* problem = std::get_if<std::string>(&window)) return where + *problem;
    windows.push_back(std::get<SavedWindow>(std::move(window)));
  }
  return windows;
}

std::optional<fs::path> workspace_path() {
  auto settings = config_path();
  if (!settings) return std::nullopt;
  return settings->parent_path() / "workspace.json";
}

std::optional<fs::path> layouts_folder() {
  auto settings = config_path();
  if (!settings) return std::nullopt;
  return settings->parent_path() / "layouts";
}

std::optional<std::string> layout_name_refusal(std::string_view name) {
  if (name.empty()) return std::string("A layout needs a name");
  if (name.size() > kMaxLayoutNameBytes) {
    return "A layout name has at most " + std::to_string(kMaxLayoutNameBytes) + " characters";
  }
  for (char c : name) {
    if (!layout_name_character(c)) {
      return std::string("A layout name may hold only letters, digits, spaces, '-', '_' and '.'");
    }
  }
  // Needs the empty test at the top, as front() and back() require a character. Refusing a leading
  // '.' also rules out "." and "..".
  if (name.front() == '.' || name.front() == ' ' || name.back() == ' ') {
    return std::string("A layout name may not start with '.' or begin or end with a space");
  }
  return std::nullopt;
}

// The ending is appended rather than set as an extension, so "day.one" becomes "day.one.json" and
// not "day.json".
fs::path layout_file(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".json");
}

// Changes nothing on disk: a damaged file stays where it is and the caller gets the reason.
std::variant<std::vector<SavedWindow>, NoSavedFile, std::string> read_saved_windows(const fs::path& file) {
  using orvalis::util::FileError;
  auto read = orvalis::util::read_small_file(file, kMaxWorkspaceFileBytes);
  if (const auto* error = std::get_if<FileError>(&read)) {
    if (error->missing()) return NoSavedFile{};
    return error->text(kMaxWorkspaceFileBytes);
  }
  auto decoded = decode_workspace(std::get<std::string>(read));
  if (auto* reason = std::get_if<std::string>(&decoded)) return std::move(*reason);
  return std::get<std::vector<SavedWindow>>(std::move(decoded));
}

std::vector<SavedWindow> load_workspace(const fs::path& file) {
  auto log = orvalis::log::get(orvalis::log::kGui);
  using orvalis::util::FileError;
  auto read = orvalis::util::read_small_file(file, kMaxWorkspaceFileBytes);
  std::string reason;
  if (const auto* error = std::get_if<FileError>(&read)) {
    if (error->missing()) return {};
    // Too large counts as damage and goes on to be set aside. Other read errors say nothing about
    // the contents, so the file stays in place.
    if (error->kind != FileError::Kind::TooLarge) {
      log->warn("Workspace file {} cannot be read ({}): starting without it, and the file is left as it is",
                file.string(), error->text());
      return {};
    }
    reason = error->text(kMaxWorkspaceFileBytes);
  } else {
    auto decoded = decode_workspace(std::get<std::string>(read));
    if (auto* windows = std::get_if<std::vector<SavedWindow>>(&decoded)) return std::move(*windows);
    reason = std::get<std::string>(decoded);
  }
  // Reached only with `reason` filled, from an oversized file or a text that did not decode.
  // Moving the file frees its name, so a later save there does not replace the damaged contents.
  auto aside = set_aside_file(file);
  if (const auto* bad = std::get_if<fs::path>(&aside)) {
    log->warn("Workspace file {} is damaged ({}): kept as {}, starting without it", file.string(), reason,
              bad->string());
  } else {
    // A failed move does not stop the start; `aside` then holds the reason instead of a path.
    log->warn("Workspace file {} is damaged ({}) and could not be set aside ({}): starting without it",
              file.string(), reason, std::get<std::string>(aside));
  }
  return {};
}

// The whole text is built before the file is touched. None means it was saved.
std::optional<std::string> save_windows(const fs::path& file, const std::vector<SavedWindow>& windows) {
  return replace_file_atomically(file, encode_workspace(windows));
}

}  // namespace orvalis_gui
