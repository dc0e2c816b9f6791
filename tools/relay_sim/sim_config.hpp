// What every connection of the simulator shares: the options, the scripts and flood frames
// prepared at start-up, and the counters that number connections and subscriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "flood_frames.hpp"
#include "recording/recording_format.hpp"
#include "script_file.hpp"
#include "sim_options.hpp"

namespace relay_sim {

enum class Endpoint { L2, Luld };

inline std::string_view endpoint_name(Endpoint endpoint) {
  return endpoint == Endpoint::L2 ? "l2" : "luld";
}

struct SimConfig {
  SimOptions options;
  std::optional<Script> l2_script;
  std::optional<Script> luld_script;
  std::shared_ptr<const FloodFrames> flood_frames;  // present with --flood
  std::shared_ptr<const orvalis::recording::Recording> replay;  // present with --replay

  const std::optional<Script>& script_for(Endpoint endpoint) const {
    return endpoint == Endpoint::L2 ? l2_script : luld_script;
  }
};

// Everything runs on one thread, so plain counters do.
struct SimCounters {
  std::uint64_t connections = 0;
  std::uint64_t l2_subscriptions = 0;
  std::uint64_t luld_subscriptions = 0;

  std::uint64_t next_subscription(Endpoint endpoint) {
    return endpoint == Endpoint::L2 ? ++l2_subscriptions : ++luld_subscriptions;
  }
};

}  // namespace relay_sim
