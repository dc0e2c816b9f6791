// A simulated relay playing a fixed script for each subscription, for the host tests.
#pragma once

#include <string>
#include <vector>

#include "host_test_support.hpp"
#include "relay_sim_process.hpp"

namespace orvalis::testing {

class ScriptedRelay {
 public:
  explicit ScriptedRelay(const std::string& script, std::vector<std::string> extra = {})
      : sim_(arguments(script, std::move(extra))) {}

  RelaySimProcess& sim() { return sim_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(sim_.port()) + "/api/ws/l2"; }
  std::string luld_url() const { return "ws://127.0.0.1:" + std::to_string(sim_.port()) + "/api/ws/luld"; }

 private:
  std::vector<std::string> arguments(const std::string& script, std::vector<std::string> extra) {
    const auto path = dir_.path() / "script.jsonl";
    write_file(path, script);
    std::vector<std::string> args{"--quiet", "--script", path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  TempDir dir_;  // declared before sim_: the script exists before the simulator starts
  RelaySimProcess sim_;
};

}  // namespace orvalis::testing
