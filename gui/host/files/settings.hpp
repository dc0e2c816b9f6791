// The three connection settings: the record in force, the record stored in the settings
// file, the file's location, its strict decoding, its exact written form and the write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis_gui {

// Settings in force, held by the workspace.
struct AppSettings {
  std::string remote;                  // relay WebSocket URL
  std::optional<std::string> api_key;  // absent: no key is sent
  std::string luld_ws_url;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Content of the settings file; an absent field leaves that setting to the options.
struct SavedSettings {
  std::optional<std::string> remote;
  std::optional<std::string> api_key;
  std::optional<std::string> luld_ws_url;

  friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
};

// HOME/.config/quillmere/orvalis-gui.json; none when HOME is unset or not valid UTF-8.
std::optional<std::filesystem::path> config_path();
std::optional<std::filesystem::path> config_path_for_home(const char* home);

bool is_valid_utf8(std::string_view text);

// Strict decoding: an object (extra keys ignored, missing keys absent) or an array of
// exactly three items. Any wrong type, repeated key, invalid UTF-8 or trailing text
// makes the whole text invalid (nullopt).
std::optional<SavedSettings> decode_saved_settings(std::string_view text);

// Far more than three URLs and a key take.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// Reads and decodes the file; every failure yields all fields absent. Opening never blocks,
// and only a regular file of at most kMaxSettingsFileBytes is read: anything else (a FIFO, a
// device, a folder, a larger file) is named in one WARN line.
SavedSettings read_saved_settings(const std::filesystem::path& file);
// The settings file at config_path(), or all absent when there is no location.
SavedSettings load_saved_settings();

// The pretty-printed form written to the file (no final line break).
std::string encode_saved_settings(const SavedSettings& settings);

// Creates the parent directories, then replaces the file atomically with a 0600 file
// holding the encoded settings. Returns the OS description of a failure.
std::optional<std::string> write_saved_settings(const std::filesystem::path& file,
                                                const SavedSettings& settings);

// A saved value wins over the option whenever it is present, even when empty.
AppSettings merge_settings(const SavedSettings& saved, AppSettings from_options);
// The settings ("remote", "api_key", "luld_ws_url", in that order) whose saved value wins
// over a different value of its option.
std::vector<std::string_view> overridden_options(const SavedSettings& saved, const AppSettings& from_options);

// An OS error number in the form the page shows: "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace orvalis_gui
