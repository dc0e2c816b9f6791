// Which trades the window's tape shows: a minimum size and a set of exchanges (every
// exchange unless one is chosen). The filter is the tape's only: the statistics, the chart,
// the profile and the alerts see every trade. Plain data, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalis::tape {

// What a filter may name: more than a market has exchanges, and names as long as the book
// keeps them (book::kMaxExchangeBytes).
inline constexpr std::size_t kMaxFilterExchanges = 64;
inline constexpr std::size_t kMaxFilterExchangeBytes = 64;

struct TapeFilter {
  std::uint64_t min_size = 0;                           // 0: every size
  std::optional<std::vector<std::string>> exchanges;    // none: every exchange; else sorted, unique

  // A trade of `size` shares on `exchange` shows: at least min_size shares and, with a set
  // of exchanges, its exchange named exactly (case and all) in the set.
  bool matches(std::int64_t size, std::string_view exchange) const noexcept;
  // Whether the filter hides anything at all.
  bool active() const noexcept { return min_size > 0 || exchanges.has_value(); }

  friend bool operator==(const TapeFilter&, const TapeFilter&) = default;
};

// The filter of `min_size` and `exchanges` (sorted, duplicates dropped; an empty set shows
// nothing), or why it is refused: an empty name, a name longer than 64 bytes, more than 64
// names.
std::variant<TapeFilter, std::string> make_tape_filter(std::uint64_t min_size,
                                                       std::optional<std::vector<std::string>> exchanges);

}  // namespace orvalis::tape
