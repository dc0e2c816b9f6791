// The LULD server's text frames: read_server_message never fails, and a band holds only
// finite limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "feeds/luld_protocol.hpp"
#include "fuzz_check.hpp"

using orvalis::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = orvalis::luld::read_server_message(orvalis::fuzz::as_text(data, size));
  if (const auto* band = std::get_if<orvalis::luld::LuldBand>(&message)) {
    check(std::isfinite(band->limit_up) && std::isfinite(band->limit_down), "band limits are finite");
  }
  return 0;
}
