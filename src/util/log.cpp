#include "util/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <string>

namespace orvalis::log {
namespace {

// Every target logger writes into one fan-out sink whose outputs install() swaps under the
// sink's own lock, so loggers in use on other threads follow the new sinks without a race.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum threshold = spdlog::level::off;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum threshold) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.fan_out->set_sinks(std::move(sinks));
  r.threshold = threshold;
  for (auto& [name, logger] : r.loggers) logger->set_level(threshold);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.fan_out);
  logger->set_level(r.threshold);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

namespace {

constexpr std::string_view kKeyName = "api_key=";

// Masks each api_key value of a query up to the next '&' or '#'.
std::string mask_delimited_keys(std::string_view url) {
  std::string out(url);
  const auto query = out.find('?');
  if (query == std::string::npos) return out;
  std::size_t pos = query + 1;
  while (pos < out.size()) {
    auto end = out.find_first_of("&#", pos);
    if (end == std::string::npos) end = out.size();
    if (out.compare(pos, kKeyName.size(), kKeyName) == 0) {
      const auto value = pos + kKeyName.size();
      out.replace(value, end - value, "***");
      end = value + 3;
    }
    if (end >= out.size() || out[end] == '#') break;
    pos = end + 1;
  }
  return out;
}

}  // namespace

// The client appends its key verbatim as the last parameter, and a key may itself hold '&'
// or '#'; so the value of the last api_key parameter is taken to run to the end of the URL.
std::string mask_api_key(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::size_t last = std::string_view::npos;
  for (auto pos = url.find(kKeyName, query); pos != std::string_view::npos; pos = url.find(kKeyName, pos + 1)) {
    if (url[pos - 1] == '?' || url[pos - 1] == '&') last = pos;
  }
  if (last == std::string_view::npos) return mask_delimited_keys(url);
  return mask_delimited_keys(url.substr(0, last)) + std::string(kKeyName) + "***";
}

}  // namespace orvalis::log
