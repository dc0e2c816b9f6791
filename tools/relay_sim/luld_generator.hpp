// The LULD band stream of one symbol: band updates around a slowly moving reference price
// (the opening price of the symbol's simulated market), with a "Ping" message every fifth
// message, starting with the second so a client's pong shows up early.
#pragma once

#include <cstdint>
#include <string>

#include "random.hpp"

namespace relay_sim {

class LuldGenerator {
 public:
  LuldGenerator(std::string symbol, std::uint64_t seed);

  std::string next();

 private:
  std::string symbol_;
  Random random_;
  std::int64_t reference_cents_;
  std::uint64_t count_ = 0;
};

}  // namespace relay_sim
