/*
 * Checks and orders the exchange names once, when a filter is made, so that the test run for each
 * trade can binary-search them.
 */
#include "domain/tape_filter.hpp"

#include <algorithm>

namespace orvalis::tape {

bool TapeFilter::matches(std::int64_t size, std::string_view exchange) const noexcept {
  // The sign is tested before the cast: a negative size turned unsigned would be huge and would
  // pass the minimum.
  if (size < 0 || static_cast<std::uint64_t>(size) < min_size) return false;
  if (!exchanges) return true;
  return std::binary_search(exchanges->begin(), exchanges->end(), exchange, std::less<>{});
}

std::variant<TapeFilter, std::string> make_tape_filter(std::uint64_t min_size,
                                                       std::optional<std::vector<std::string>> exchanges) {
  if (exchanges) {
    for (const auto& name : *exchanges) {
      if (name.empty()) return std::string("An exchange name cannot be empty");
      if (name.size() > kMaxFilterExchangeBytes) {
        return "An exchange name is at most " + std::to_string(kMaxFilterExchangeBytes) + " bytes";
      }
    }
    std::sort(exchanges->begin(), exchanges->end());
    // unique drops only adjacent equals, hence the sort before it. The limit counts distinct
    // names, so 65 names with one repeated still pass.
    exchanges->erase(std::unique(exchanges->begin(), exchanges->end()), exchanges->end());
    if (exchanges->size() > kMaxFilterExchanges) {
      return "At most " + std::to_string(kMaxFilterExchanges) + " exchanges can be chosen";
    }
  }
  return TapeFilter{min_size, std::move(exchanges)};
}

}  // namespace orvalis::tape
