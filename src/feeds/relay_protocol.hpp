// The relay's wire protocol: what one text frame from the server means. Pure functions, no
// I/O; the subscription loop delivers what they produce. The client's two messages
// (subscribe, pong) are the ones every feed speaks (feed_support.hpp).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/book.hpp"
#include "domain/market_records.hpp"

namespace orvalis::ws_client {

// Invalid JSON, a data message lacking a required member (or holding it with another JSON
// class), or a depth or trade record that quotes no market (a negative size, or a price of
// 0 or less; a removal stands whatever it holds): nothing to deliver and nothing to log.
struct DroppedMessage {
  friend bool operator==(const DroppedMessage&, const DroppedMessage&) = default;
};

// The levels of a "snapshot" message as depth inserts: the bids in array order, then the
// asks. The loop delivers them one at a time so it can stop when the depth consumer is gone.
struct SnapshotReplay {
  std::vector<book::DepthUpdate> levels;

  friend bool operator==(const SnapshotReplay&, const SnapshotReplay&) = default;
};

// A "Ping" message: the client answers with the pong message.
struct PingMessage {
  friend bool operator==(const PingMessage&, const PingMessage&) = default;
};

// A "Status" message; `text` is the whole message as received.
struct StatusMessage {
  std::string text;

  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// JSON that is not an object, or an object whose `type` is missing, not a string or not
// one the client knows; `text` is the whole message as received.
struct UnknownMessage {
  std::string text;

  friend bool operator==(const UnknownMessage&, const UnknownMessage&) = default;
};

using ServerMessage =
    std::variant<DroppedMessage, book::DepthUpdate, ibkr::TradeUpdate, ibkr::RtVolumeUpdate,
                 ibkr::ContractInfoTriple, SnapshotReplay, PingMessage, StatusMessage,
                 UnknownMessage>;

// Reads one text frame from the relay server.
ServerMessage read_server_message(std::string_view text);

}  // namespace orvalis::ws_client
