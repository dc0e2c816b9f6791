// What a market connection's tasks tell their session, and how: apart from the connection
// itself, so the tasks see the way back and not their owner.
#pragma once

#include <functional>
#include <variant>

#include "contract/events.hpp"

namespace orvalis_gui {

// The depth stream of the relay subscription ended by itself (not by a stop).
struct StreamEnded {};

// What a connection's tasks tell their session: the end of the depth stream, and the
// company data that get_state returns.
using ConnectionReport = std::variant<StreamEnded, CompanyInfoPayload>;

// Hands a report to the session. Callable from any thread; never waits.
using ConnectionReporter = std::function<void(ConnectionReport)>;

}  // namespace orvalis_gui
