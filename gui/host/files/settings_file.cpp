// The settings file on disk: its location, reading it at start-up and replacing it on save.
#include <cstdlib>
#include <system_error>

#include "files/atomic_file.hpp"
#include "files/settings.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace orvalis_gui {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

std::optional<fs::path> config_path_for_home(const char* home) {
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return fs::path(home) / ".config" / "quillmere" / "orvalis-gui.json";
}

std::optional<fs::path> config_path() { return config_path_for_home(std::getenv("HOME")); }

// A missing, unreadable or invalid file is a file without saved values, silently. Only what
// no settings file can be is named in the log: a FIFO or a device (whose open would block the
// start for ever) or a file far too large.
SavedSettings read_saved_settings(const fs::path& file) {
  using orvalis::util::FileError;
  auto read = orvalis::util::read_small_file(file, kMaxSettingsFileBytes);
  if (const auto* error = std::get_if<FileError>(&read)) {
    if (error->kind != FileError::Kind::Os) {
      orvalis::log::get(orvalis::log::kGui)
          ->warn("Settings file {} is {}: ignored, the options apply", file.string(),
                 error->text(kMaxSettingsFileBytes));
    }
    return {};
  }
  return decode_saved_settings(std::get<std::string>(read)).value_or(SavedSettings{});
}

SavedSettings load_saved_settings() {
  const auto path = config_path();
  if (!path) return {};
  return read_saved_settings(*path);
}

// The new content goes to a temporary file next to the settings file and is renamed over
// it only once it is complete on disk, so a failed or interrupted save never leaves a
// truncated or half-written settings file behind.
std::optional<std::string> write_saved_settings(const fs::path& file, const SavedSettings& settings) {
  return replace_file_atomically(file, encode_saved_settings(settings));
}

}  // namespace orvalis_gui
