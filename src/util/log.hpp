// Process-wide logging. One set of sinks on standard output; each subsystem logs through a
// logger named after its target ("orvalis_gui", "orvalis::ws_client") so every line shows it.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string_view>
#include <vector>

namespace orvalis::log {

inline constexpr std::string_view kWsClient = "orvalis::ws_client";
inline constexpr std::string_view kGui = "orvalis_gui";

// Installs the process-wide sinks and threshold used by every target logger (also the
// ones already handed out). Tests call it with a capturing sink.
void install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum threshold);

// The logger of one target. Before install() it writes nowhere.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the value of every `api_key` query parameter of a URL by "***" for logging. The
// last one runs to the end of the URL: a key appended verbatim may hold '&' or '#'.
std::string mask_api_key(std::string_view url);

}  // namespace orvalis::log
