/*
 * Turns the alerts into JSON text and back, and decides at load whether the file on disk may later
 * be replaced. Loading reads a size-limited file and decodes it all or nothing; each failure ends
 * in an empty list, so the host can start regardless. A file that is too large or does not decode
 * is moved out of the way, which frees its name for the next save. If it cannot be read or moved,
 * writable_ turns false and save refuses from then on, so load has to come before the first save.
 */
#include "alerts/alerts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstdio>

#include "contract/results.hpp"
#include "domain/symbol.hpp"
#include "files/atomic_file.hpp"
#include "files/set_aside.hpp"
#include "files/settings.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace orvalis_gui {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using orvalis::alerts::Alert;

const bj::value* member(const bj::object& object, std::string_view key) { return object.if_contains(key); }

}  // namespace

std::optional<fs::path> alerts_path() {
  auto settings = config_path();
  // Without a settings location there is none for alerts either, and an AlertsFile given no path
  // keeps them in memory.
  if (!settings) return std::nullopt;
  return settings->parent_path() / "alerts.json";
}

std::string encode_alerts_file(const std::vector<Alert>& alerts) {
  if (alerts.empty()) return "{\"alerts\":[]}\n";
  std::string text = "{\"alerts\":[\n";
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    // The separator goes before each alert but the first: JSON allows no trailing comma, and
    // decode_alerts_file would reject the whole file for one.
    if (i > 0) text += ",\n";
    text += to_json(alert_payload(alerts[i]));
  }
  text += "\n]}\n";
  return text;
}

std::variant<std::vector<Alert>, std::string> decode_alerts_file(std::string_view text) {
  bj::error_code ec;
  const bj::value root = bj::parse(text, ec);
  if (ec) return "not valid JSON: " + ec.message();
  // A root that is not an object leaves `list` null, so the texts `[]` and `{}` both end in the
  // "no alerts array" message.
  const bj::value* list = root.is_object() ? member(root.get_object(), "alerts") : nullptr;
  if (list == nullptr || !list->is_array()) return std::string("not an alerts file: no \"alerts\" array");

  std::vector<Alert> alerts;
  for (const bj::value& item : list->get_array()) {
    // Each earlier item was either stored or ended the function, so the size plus one is the
    // item's position counted from 1: with two alerts stored, the next problem reads "alert 3:
    // ...".
    const std::string where = "alert " + std::to_string(alerts.size() + 1) + ": ";
    if (!item.is_object()) return where + "not an object";
    const bj::object& o = item.get_object();
    const bj::value* id = member(o, "id");
    const bj::value* symbol = member(o, "symbol");
    const bj::value* kind = member(o, "kind");
    const bj::value* value = member(o, "value");
    const bj::value* repeat = member(o, "repeat");
    const bj::value* armed = member(o, "armed");
    // These checks must come before the reads below, which dereference the pointers and rely on
    // the types tested here. The first failure discards the alerts already decoded.
    if (id == nullptr || !id->is_string()) return where + "`id` is not a string";
    if (symbol == nullptr || !symbol->is_string()) return where + "`symbol` is not a string";
    if (kind == nullptr || !kind->is_string()) return where + "`kind` is not a string";
    // Integers pass as well as fractions: both 12 and 12.5 are numbers here and become a double
    // below.
    if (value == nullptr || !value->is_number()) return where + "`value` is not a number";
    if (repeat == nullptr || !repeat->is_bool()) return where + "`repeat` is not a boolean";
    if (armed == nullptr || !armed->is_bool()) return where + "`armed` is not a boolean";
    const auto known_kind = orvalis::alerts::kind_from_name(kind->get_string());
    if (!known_kind) return where + "`kind` " + std::string(kind->get_string()) + " is unknown";
    alerts.push_back(Alert{std::string(id->get_string()), orvalis::domain::normalize_symbol(symbol->get_string()), *known_kind,
                           value->to_number<double>(), repeat->get_bool(), armed->get_bool()});
  }
  // Runs on the complete list, after the symbols were normalised, so it judges the alerts in the
  // form the engine will receive.
  if (auto problem = orvalis::alerts::check_alert_set(alerts)) return *problem;
  return alerts;
}

std::vector<Alert> AlertsFile::load() {
  if (!file_) return {};
  using orvalis::util::FileError;
  auto read = orvalis::util::read_small_file(*file_, kMaxAlertsFileBytes);
  if (const auto* error = std::get_if<FileError>(&read)) {
    if (error->missing()) return {};  // no file there: nothing to keep
    // Past the limit of 1 << 20 = 1048576 bytes the content is never decoded; the file is treated
    // like a damaged one and moved aside, so saving can go on.
    if (error->kind == FileError::Kind::TooLarge) {
      set_aside(error->text(kMaxAlertsFileBytes));
    } else {
      // Unreadable, or a FIFO or device (never opened so as to wait on it): left alone.
      writable_ = false;
      orvalis::log::get(orvalis::log::kGui)
          ->warn("Alerts file {} cannot be read ({}): starting with no alerts, and the file is left as it is",
                 file_->string(), error->text());
    }
    return {};
  }
  auto decoded = decode_alerts_file(std::get<std::string>(read));
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    set_aside(*reason);
    return {};
  }
  return std::get<std::vector<Alert>>(std::move(decoded));
}

void AlertsFile::set_aside(const std::string& reason) {
  auto log = orvalis::log::get(orvalis::log::kGui);
  const auto set_aside = set_aside_file(*file_);
  if (const auto* bad = std::get_if<fs::path>(&set_aside)) {
    log->warn("Alerts file {} is damaged ({}): kept as {}, starting with no alerts", file_->string(), reason,
              bad->string());
    // writable_ stays true here: the damaged file has left its old name, so the next save creates
    // a new one without destroying it.
    return;
  }
  writable_ = false;
  log->warn("Alerts file {} is damaged ({}) and could not be set aside ({}): starting with no alerts, and the file "
            "is left as it is",
            file_->string(), reason, std::get<std::string>(set_aside));
}

std::optional<std::string> AlertsFile::save(const std::vector<Alert>& alerts) const {
  if (!file_) return std::nullopt;
  // Returned as a failure rather than skipped silently, so that AlertService::save_changes logs it
  // and keeps its saved revision unchanged.
  if (!writable_) return "the alerts file " + file_->string() + " was left as it was found and is not written over";
  return replace_file_atomically(*file_, encode_alerts_file(alerts));
}

}  // namespace orvalis_gui
