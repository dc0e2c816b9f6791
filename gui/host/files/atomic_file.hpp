// Replacing a small file so that a reader, a crash or a full disk never meets a partly
// written one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis_gui {

// Creates the missing parent folders (0777 reduced by the umask), writes `text` to a new
// 0600 temporary file in the same folder, flushes it to disk and renames it over `file`,
// which ends with mode 0600. On any failure `file` is as it was and the temporary file is
// gone. Returns the OS description of a failure ("No space left on device (os error 28)").
std::optional<std::string> replace_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace orvalis_gui
