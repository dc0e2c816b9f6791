// The settings file's text: decoding never fails outright, only valid UTF-8 decodes, and
// what decodes is written back in a form that decodes to the same settings. Read from a
// file, the same text gives the same settings, and a bound below its size refuses it
// unread.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/settings.hpp"
#include "fuzz_check.hpp"
#include "util/regular_file.hpp"

using orvalis::fuzz::check;

namespace {

// One scratch file for the run, removed at its end.
struct ScratchFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_settings_file_" + std::to_string(::getpid()) + ".json");
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

void check_file(std::string_view text, const std::optional<orvalis_gui::SavedSettings>& decoded) {
  static const ScratchFile scratch;
  const auto& path = scratch.path;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  const bool fits = text.size() <= orvalis_gui::kMaxSettingsFileBytes;
  const auto expected = fits ? decoded.value_or(orvalis_gui::SavedSettings{}) : orvalis_gui::SavedSettings{};
  check(orvalis_gui::read_saved_settings(path) == expected, "the file reads as its text decodes, within the bound");
  const std::size_t bound = text.size() / 2;
  const auto read = orvalis::util::read_small_file(path, bound);
  const auto* error = std::get_if<orvalis::util::FileError>(&read);
  if (text.size() > bound) {
    check(error != nullptr && error->kind == orvalis::util::FileError::Kind::TooLarge, "a larger file is refused");
  } else {
    check(error == nullptr && std::get<std::string>(read) == text, "a file within the bound reads whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvalis::fuzz::as_text(data, size);
  const auto decoded = orvalis_gui::decode_saved_settings(text);
  check_file(text, decoded);
  if (!decoded) return 0;
  check(orvalis_gui::is_valid_utf8(text), "only valid UTF-8 decodes");
  const auto written = orvalis_gui::encode_saved_settings(*decoded);
  check(orvalis_gui::decode_saved_settings(written) == decoded, "written settings read back the same");
  return 0;
}
