// Setting aside a damaged file the program will not read: renamed beside itself, never over
// another file, so an earlier set-aside copy is kept too.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace orvalis_gui {

// Renames `file` to the first free name of FILE.bad, FILE.bad.1 ... FILE.bad.9. The new
// name, or why it could not be renamed ("every .bad name is taken", the OS's text).
std::variant<std::filesystem::path, std::string> set_aside_file(const std::filesystem::path& file);

}  // namespace orvalis_gui
