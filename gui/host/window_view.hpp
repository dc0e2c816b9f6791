// How one window is arranged beyond what the specified commands change: its link group, the
// page's zoom, whether the chart is shown and how much of the height it takes. Plain values
// and their checks; the workspace file keeps them across runs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis_gui {

// The link groups: a window in a colour follows the symbol of every other window in it; one
// in "none" follows nobody and is followed by nobody.
inline constexpr std::string_view kNoLinkGroup = "none";
inline constexpr std::array<std::string_view, 5> kLinkGroups = {"none", "red", "green", "blue", "yellow"};

inline bool is_link_group(std::string_view group) {
  for (auto known : kLinkGroups) {
    if (known == group) return true;
  }
  return false;
}

// "The link group must be one of none, red, green, blue, yellow"
std::string link_group_refusal();

// The page's zoom level (1.0 as designed) and the share of the height the chart takes.
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;
inline constexpr double kMinChartSplit = 0.15;
inline constexpr double kMaxChartSplit = 0.85;
inline constexpr double kDefaultChartSplit = 0.4;  // the chart's 40 % of the window

struct WindowView {
  std::string link_group{kNoLinkGroup};
  double zoom = 1.0;
  std::optional<bool> chart;  // none: the page has not said, the --chart preference holds
  double chart_split = kDefaultChartSplit;

  friend bool operator==(const WindowView&, const WindowView&) = default;
};

}  // namespace orvalis_gui
