// Small pieces shared by the programs that drive the page in a real window (the page tests
// and the page benchmark): scratch folders, relay scenario files, the relay's endpoint URLs,
// the "page ready" condition and one-line reads of an element by id.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "relay_sim_process.hpp"
#include "window_harness.hpp"

namespace orvalis::testing::page {

// A new empty folder under the system's temporary directory, unique to this process.
inline std::filesystem::path fresh_temp_dir(std::string_view prefix = "orvalis-page") {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A relay scenario (one JSON action a line) written to dir/name for --script or --luld-script.
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::vector<std::string>& lines) {
  const auto path = dir / name;
  std::ofstream out(path, std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  return path;
}

inline std::string l2_url(const RelaySimProcess& sim) {
  return "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2";
}

inline std::string luld_url(const RelaySimProcess& sim) {
  return "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/luld";
}

// True once the page's document, its bridge and its script's elements are all there.
inline constexpr const char* kPageReady =
    "document.readyState === 'complete' && !!window.__ORVALIS__ && !!document.getElementById('book-body')";

inline std::string text_of(WindowHarness& window, const std::string& id) {
  return std::string(
      window.execute("return document.getElementById(arguments[0]).textContent;", boost::json::array{id})
          .as_string());
}

inline std::string class_of(WindowHarness& window, const std::string& id) {
  return std::string(
      window.execute("return document.getElementById(arguments[0]).className;", boost::json::array{id})
          .as_string());
}

// The inline display style the controller sets ("" until it sets one).
inline std::string display_of(WindowHarness& window, const std::string& id) {
  return std::string(
      window.execute("return document.getElementById(arguments[0]).style.display;", boost::json::array{id})
          .as_string());
}

// What the chart's crosshair reads ("HH:MM:SS": its time only) with the pointer on the
// canvas pixel that `pixel_of` names: a script expression over `arguments` giving
// priceChart.pixelOf's {x, y}, or null. Why not, when it reads none. The pointer leaves the
// canvas afterwards, and the crosshair with it.
inline std::string crosshair_time_at(WindowHarness& window, const std::string& pixel_of, boost::json::array args) {
  const boost::json::value point = window.execute(
      "const at = " + pixel_of + ";"
      "if (!at) return null;"
      "const box = document.getElementById('chart-canvas').getBoundingClientRect();"
      "return [box.left + (at.x + 0.5) / devicePixelRatio, box.top + (at.y + 0.5) / devicePixelRatio];",
      std::move(args));
  if (!point.is_array()) return "off the plot";
  window.move_pointer(static_cast<int>(point.at(0).to_number<double>()), static_cast<int>(point.at(1).to_number<double>()));
  if (!window.wait_until("priceChart.crosshair() !== null", std::chrono::seconds(30))) return "no crosshair";
  const std::string text(window.execute("return priceChart.crosshair().text;").as_string());
  window.move_pointer(2, 2);
  window.wait_until("priceChart.crosshair() === null", std::chrono::seconds(30));
  return text.substr(0, 8);
}

}  // namespace orvalis::testing::page
