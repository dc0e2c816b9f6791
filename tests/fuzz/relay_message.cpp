// The relay's text frames: read_server_message never fails, and what it delivers holds
// only finite numbers; the status and unknown messages carry the frame unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "feeds/relay_protocol.hpp"
#include "fuzz_check.hpp"

using orvalis::fuzz::check;
namespace ws = orvalis::ws_client;

// A throw from read_server_message is not caught here, so it ends the run as a failure. At most
// one branch below applies to a message; a kind without a branch need only be read without
// throwing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvalis::fuzz::as_text(data, size);
  const auto message = ws::read_server_message(text);
  if (const auto* depth = std::get_if<orvalis::book::DepthUpdate>(&message)) {
    // A number such as 1e999 is beyond the range of a double and could turn into infinity; this
    // stops one that was let through as a price.
    check(std::isfinite(depth->price), "a depth price is finite");
  } else if (const auto* trade = std::get_if<orvalis::ibkr::TradeUpdate>(&message)) {
    check(std::isfinite(trade->price), "a trade price is finite");
  } else if (const auto* volume = std::get_if<orvalis::ibkr::RtVolumeUpdate>(&message)) {
    check(std::isfinite(volume->total_volume) && std::isfinite(volume->vwap), "volume and VWAP are finite");
  } else if (const auto* snapshot = std::get_if<ws::SnapshotReplay>(&message)) {
    for (const auto& level : snapshot->levels) {
      check(std::isfinite(level.price), "a snapshot price is finite");
      check(level.operation == orvalis::book::DepthOperation::Insert, "a snapshot level is an insert");
    }
  } else if (const auto* status = std::get_if<ws::StatusMessage>(&message)) {
    // The view carries the input's length, so bytes after a zero byte count in the comparison too.
    check(status->text == text, "a status message carries the frame");
  } else if (const auto* unknown = std::get_if<ws::UnknownMessage>(&message)) {
    check(unknown->text == text, "an unknown message carries the frame");
  }
  return 0;
}
