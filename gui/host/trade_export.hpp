// The export of a connection's trades: the CSV file (domain/trade_csv.hpp) written
// atomically, mode 0600, to a path the trader chose, refused with a clear text when its
// folder cannot take it; a refusal touches nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "domain/trade_log.hpp"

namespace orvalis_gui {

// Why `file` cannot take an export, or none: it must be an absolute path with a file name,
// in a folder that exists and may be written, and not a folder itself. No folder is made.
std::optional<std::string> export_path_refusal(const std::filesystem::path& file);

// Writes the CSV of `log` over `file` (atomic_file.hpp); the failure's text, or none.
std::optional<std::string> write_trades_file(const std::filesystem::path& file, const orvalis::tape::TradeLog& log);

}  // namespace orvalis_gui
