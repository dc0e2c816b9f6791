// Named layouts: the open windows saved under a name in the layouts folder, opened again in
// place of the windows open then, listed and deleted. The page's commands; each runs as a
// job of the calling window's session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "payload_json.hpp"

#include "command_result.hpp"
#include "session.hpp"

namespace orvalis_gui {

// Saves every open window (this one as it is now) as layout `name`, replacing one of that name.
boost::asio::awaitable<CommandError> save_layout(SessionState& session, std::string name);

// Opens the windows of layout `name`, then closes every window that was open before (this
// one last). Refused in a replay, and for a name or a file that cannot be used: then no
// window changes.
boost::asio::awaitable<CommandError> open_layout(SessionState& session, std::string name);

// The saved layouts' names, sorted.
struct LayoutsPayload {
  std::vector<std::string> layouts;
};
BOOST_DESCRIBE_STRUCT(LayoutsPayload, (), (layouts))
LayoutsPayload list_layouts(SessionState& session);

boost::asio::awaitable<CommandError> delete_layout(SessionState& session, std::string name);

// The names of the layouts in `folder`, sorted; none when there is no folder.
std::vector<std::string> layout_names(const std::filesystem::path& folder);

}  // namespace orvalis_gui
