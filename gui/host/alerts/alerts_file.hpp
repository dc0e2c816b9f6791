// alerts.json, beside the settings file: the trader's alerts across restarts, fired ones
// with `armed` false. Written whole and atomically; a damaged or foreign file is set aside,
// never overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/alert.hpp"

namespace orvalis_gui {

// HOME/.config/quillmere/alerts.json: the folder of config_path(); none without one.
std::optional<std::filesystem::path> alerts_path();

// The file's text: {"alerts":[...]} with one alert a line, in the order they were added.
std::string encode_alerts_file(const std::vector<orvalis::alerts::Alert>& alerts);

// The alerts of a file's text, or why it is not a valid alerts file. Keys beyond the known
// ones are ignored; a missing or mistyped one, an unknown kind or an alert that fails the
// checks of a new alert makes the whole file invalid. Symbols are normalised.
std::variant<std::vector<orvalis::alerts::Alert>, std::string> decode_alerts_file(std::string_view text);

inline constexpr std::size_t kMaxAlertsFileBytes = 1 << 20;

class AlertsFile {
 public:
  // No location: alerts live in memory only, and saving them succeeds without a write.
  explicit AlertsFile(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  // The saved alerts; none when the file does not exist. A file that is not a valid alerts
  // file is renamed to the first free name of alerts.json.bad, alerts.json.bad.1 ...
  // alerts.json.bad.9 (earlier ones are kept: each may hold alerts worth recovering) and
  // one WARN line says so. A file that cannot be read (also a FIFO or a device: opening
  // never waits on it), or set aside, stays where it is and is never written over from then
  // on (save refuses). Call once, at start.
  std::vector<orvalis::alerts::Alert> load();

  // Replaces the file with these alerts (replace_file_atomically). Returns the failure.
  std::optional<std::string> save(const std::vector<orvalis::alerts::Alert>& alerts) const;

  const std::optional<std::filesystem::path>& path() const noexcept { return file_; }

 private:
  void set_aside(const std::string& reason);

  std::optional<std::filesystem::path> file_;
  bool writable_ = true;
};

}  // namespace orvalis_gui
