/*
 * Checks an export's destination and writes the trades over it. The write does not repeat the
 * check, so a caller wanting the specific refusals asks export_path_refusal first.
 */
#include "trade_export.hpp"

#include <unistd.h>

#include <system_error>

#include "atomic_file.hpp"
#include "domain/trade_csv.hpp"

namespace orvalis_gui {
namespace {

namespace fs = std::filesystem;

std::string cannot(const fs::path& file, const std::string& why) { return "Cannot export to " + file.string() + ": " + why; }

}  // namespace

std::optional<std::string> export_path_refusal(const fs::path& file) {
  if (file.empty() || !file.is_absolute()) return "The export needs an absolute path, not \"" + file.string() + "\"";
  // A path such as /tmp/ is absolute but has no file name, and stops here.
  if (!file.has_filename()) return cannot(file, "the path names no file");
  const fs::path folder = file.parent_path();
  std::error_code ec;
  const auto folder_status = fs::status(folder, ec);
  if (!fs::exists(folder_status)) return cannot(file, "the folder " + folder.string() + " does not exist");
  if (!fs::is_directory(folder_status)) return cannot(file, folder.string() + " is not a folder");
  // Adding an entry to a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return cannot(file, "the folder " + folder.string() + " cannot be written");
  // A file that is not there yet passes, and so does an existing regular one, which the export
  // replaces.
  if (fs::is_directory(fs::status(file, ec))) return cannot(file, "it is a folder");
  return std::nullopt;
}

std::optional<std::string> write_trades_file(const fs::path& file, const orvalis::tape::TradeLog& log) {
  if (auto error = replace_file_atomically(file, orvalis::tape::trades_csv(log))) return cannot(file, *error);
  return std::nullopt;
}

}  // namespace orvalis_gui
