// The architecture map's contract tables ("The page–host contract") say what the program
// does: every command of the command table with the argument keys it reads and the keys of
// the object it answers with, every event of HostEvents with its payload's fields, in their
// order, down into the records they hold; and nothing else.
//
// How the tables write it: a command in backticks, its argument keys in backticks (outside
// parentheses; values in double quotes are what an argument takes, and each is tried, since
// what else a command reads can depend on it), its answer's keys as the first `{a, b}`. An
// event in double quotes, its fields in backticks before the cell's first colon outside
// parentheses; a field that holds records (or a list of them) gives their fields as the
// first `{...}` of the parenthesis after it, `{a, b: {c}, d: [{e}]}` deeper down.
#include <gtest/gtest.h>

#include <boost/describe/members.hpp>
#include <boost/json/object.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "contract/events.hpp"
#include "windows/command_table.hpp"

namespace {

namespace gui = orvalis_gui;
const std::filesystem::path kSource = ORVALIS_SOURCE_DIR;

// Field names in order, each with the fields of the records it holds, if it holds records.
struct Field;
using Fields = std::vector<Field>;
struct Field {
  std::string name;
  std::optional<Fields> records;
  friend bool operator==(const Field&, const Field&) = default;
};

void PrintTo(const Field& field, std::ostream* out) {
  *out << field.name;
  if (!field.records) return;
  *out << ": {";
  for (std::size_t i = 0; i < field.records->size(); ++i) {
    *out << (i ? ", " : "");
    PrintTo((*field.records)[i], out);
  }
  *out << "}";
}

// ----- What the code says -----

template <class T>
struct Held {
  using type = T;
};
template <class T>
struct Held<std::optional<T>> : Held<T> {};
template <class T, class A>
struct Held<std::vector<T, A>> : Held<T> {};

template <class Record>
Fields fields_of() {
  Fields fields;
  boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
    using Value = std::remove_cvref_t<decltype(std::declval<Record&>().*member.pointer)>;
    using Inner = typename Held<Value>::type;
    Field field{member.name, std::nullopt};
    if constexpr (boost::describe::has_describe_members<Inner>::value) field.records = fields_of<Inner>();
    fields.push_back(std::move(field));
  });
  return fields;
}

std::map<std::string, Fields> host_events() {
  std::map<std::string, Fields> events;
  std::apply([&](auto... payload) { (events.emplace(decltype(payload)::kName, fields_of<decltype(payload)>()), ...); },
             gui::HostEvents{});
  return events;
}

// The keys a command reads, tried with no arguments and with each value the table names.
std::vector<std::string> keys_read(const gui::CommandEntry& entry, const std::vector<std::string>& documented_keys,
                                   const std::vector<std::string>& documented_values) {
  std::vector<boost::json::object> probes(1);
  for (const auto& key : documented_keys) {
    for (const auto& value : documented_values) probes.push_back({{key, value}});
  }
  std::vector<std::string> keys;
  for (const auto& probe : probes) {
    gui::ArgReader reader(entry.name, &probe);
    (void)entry.bind(reader);
    for (const auto& key : reader.keys()) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  return keys;
}

// ----- What the map says -----

std::string contract_section() {
  std::ifstream in(kSource / "docs" / "ARCHITECTURE.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const auto start = doc.find("\n## The page\xE2\x80\x93host contract\n");
  if (start == std::string::npos) return {};
  const auto end = doc.find("\n## ", start + 1);
  return doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The cells of the table whose header row starts with `| first |`, header and rule left out.
std::vector<std::vector<std::string>> table_rows(const std::string& section, const std::string& first) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(section);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| " + first + " |", 0) == 0) {
      inside = true;
      std::getline(lines, line);  // the rule under the header
      continue;
    }
    if (!inside) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (auto bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(line.substr(from, bar - from));
      from = bar + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The texts between `open` and `close` marks.
std::vector<std::string> marked(const std::string& cell, char open, char close) {
  std::vector<std::string> texts;
  for (auto at = cell.find(open); at != std::string::npos; at = cell.find(open, at)) {
    const auto end = cell.find(close, at + 1);
    if (end == std::string::npos) break;
    texts.push_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return texts;
}

bool is_name(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// `{a, b: {c}, d: [{e}], f: [[x, y], ...]}`: the names, and the fields of the records a
// name holds; a list of lists (a pair) holds none.
class BraceReader {
 public:
  explicit BraceReader(const std::string& text) : text_(text) {}

  Fields object() {
    Fields fields;
    expect('{');
    while (skip_space(), pos_ < text_.size() && text_[pos_] != '}') {
      Field field{name(), std::nullopt};
      skip_space();
      if (peek(':')) {
        ++pos_;
        field.records = value();
      }
      fields.push_back(std::move(field));
      skip_space();
      if (peek(',')) ++pos_;
    }
    expect('}');
    return fields;
  }

  bool failed() const { return failed_; }

 private:
  // The records' fields a value gives, if it gives records.
  std::optional<Fields> value() {
    skip_space();
    if (peek('{')) return object();
    if (!peek('[')) {
      name();
      return std::nullopt;
    }
    ++pos_;
    std::optional<Fields> records;
    while (skip_space(), pos_ < text_.size() && text_[pos_] != ']') {
      if (peek('{') || peek('[')) {
        auto inner = value();
        if (!records) records = std::move(inner);
      } else {
        ++pos_;  // names of a pair, commas, "..."
      }
    }
    expect(']');
    return records;
  }

  std::string name() {
    const auto start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    if (pos_ == start) failed_ = true, pos_ = text_.size();
    return text_.substr(start, pos_ - start);
  }
  void skip_space() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void expect(char c) {
    if (peek(c)) {
      ++pos_;
    } else {
      failed_ = true;
      pos_ = text_.size();
    }
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

std::optional<Fields> braces(const std::string& text) {
  BraceReader reader(text);
  Fields fields = reader.object();
  if (reader.failed()) return std::nullopt;
  return fields;
}

// The first `{...}` of a text.
std::optional<Fields> first_braces(const std::string& text) {
  for (const auto& token : marked(text, '`', '`')) {
    if (!token.empty() && token[0] == '{') return braces(token);
  }
  return std::nullopt;
}

// Where the parenthesis that opens at `open` closes (nested ones inside).
std::size_t closing(const std::string& cell, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < cell.size(); ++i) {
    if (cell[i] == '(') ++depth;
    if (cell[i] == ')' && --depth == 0) return i;
  }
  return cell.size();
}

// The names in backticks outside parentheses, before the first colon outside them when
// `up_to_colon`; each with the text of the parenthesis that follows it, if one does.
std::vector<std::pair<std::string, std::string>> top_level_names(const std::string& cell, bool up_to_colon) {
  std::vector<std::pair<std::string, std::string>> names;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '(') {
      i = closing(cell, i);
    } else if (cell[i] == ':' && up_to_colon) {
      break;
    } else if (cell[i] == '`') {
      const auto end = cell.find('`', i + 1);
      if (end == std::string::npos) break;
      const std::string name = cell.substr(i + 1, end - i - 1);
      i = end;
      if (!is_name(name)) continue;
      auto next = end + 1;
      while (next < cell.size() && cell[next] == ' ') ++next;
      std::string after;
      if (next < cell.size() && cell[next] == '(') after = cell.substr(next, closing(cell, next) - next + 1);
      names.emplace_back(name, after);
    }
  }
  return names;
}

std::string quoted_name(const std::string& cell) {
  const auto names = marked(cell, '"', '"');
  return names.empty() ? std::string() : names.front();
}

std::string ticked_name(const std::string& cell) {
  const auto names = marked(cell, '`', '`');
  return names.empty() ? std::string() : names.front();
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& named) {
  std::vector<std::string> names;
  for (const auto& [name, after] : named) names.push_back(name);
  return names;
}

// ----- The checks -----

TEST(ArchitectureContract, TheCommandTableIsTheProgramsTable) {
  const auto rows = table_rows(contract_section(), "Command");
  ASSERT_FALSE(rows.empty()) << "no table of commands under \"The page\xE2\x80\x93host contract\"";

  std::set<std::string> documented;
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 3u) << cells.front();
    const std::string name = ticked_name(cells[0]);
    EXPECT_TRUE(documented.insert(name).second) << name << " is listed twice";
    const auto entry = std::find_if(gui::command_table().begin(), gui::command_table().end(),
                                    [&](const gui::CommandEntry& e) { return e.name == name; });
    if (entry == gui::command_table().end()) {
      ADD_FAILURE() << "the map lists `" << name << "`, which the command table does not have";
      continue;
    }
    const auto keys = names_of(top_level_names(cells[1], false));
    EXPECT_EQ(keys, keys_read(*entry, keys, marked(cells[1], '"', '"'))) << "the arguments of `" << name << "`";

    std::vector<std::string> answered(entry->result_keys.begin(), entry->result_keys.end());
    std::vector<std::string> written;
    if (const auto fields = first_braces(cells[2])) {
      for (const auto& field : *fields) written.push_back(field.name);
    }
    EXPECT_EQ(written, answered) << "the keys of what `" << name << "` answers";
  }
  for (const auto& entry : gui::command_table()) {
    EXPECT_TRUE(documented.contains(std::string(entry.name))) << "the map leaves out `" << entry.name << "`";
  }
}

TEST(ArchitectureContract, TheEventTableIsHostEvents) {
  const auto rows = table_rows(contract_section(), "Event");
  ASSERT_FALSE(rows.empty()) << "no table of events under \"The page\xE2\x80\x93host contract\"";

  const auto events = host_events();
  std::set<std::string> documented;
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 2u) << cells.front();
    const std::string name = quoted_name(cells[0]);
    EXPECT_TRUE(documented.insert(name).second) << name << " is listed twice";
    const auto event = events.find(name);
    if (event == events.end()) {
      ADD_FAILURE() << "the map lists \"" << name << "\", which is not in HostEvents";
      continue;
    }
    Fields written;
    for (const auto& [field, after] : top_level_names(cells[1], true)) written.push_back({field, first_braces(after)});
    EXPECT_EQ(written, event->second) << "the payload of \"" << name << "\"";
  }
  for (const auto& [name, fields] : events) {
    EXPECT_TRUE(documented.contains(name)) << "the map leaves out \"" << name << "\"";
  }
}

// An event outside HostEvents cannot be sent: the page is not known to listen to it.
struct UnlistedPayload {
  static constexpr std::string_view kName = "unlisted";
  bool flag = false;
};
BOOST_DESCRIBE_STRUCT(UnlistedPayload, (), (flag))
static_assert(!gui::HostEvent<UnlistedPayload>);
template <class... Events>
constexpr bool all_sendable(const std::tuple<Events...>*) {
  return (gui::HostEvent<Events> && ...);
}
static_assert(all_sendable(static_cast<const gui::HostEvents*>(nullptr)));

}  // namespace
