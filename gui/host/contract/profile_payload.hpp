// The "volume-profile" event's payload made from the session's profile, cut to the levels
// one event carries.
#pragma once

#include <cstddef>

#include "contract/events.hpp"
#include "domain/volume_profile.hpp"

namespace orvalis_gui {

// The most levels one event carries: the busiest, so that a long session's text stays
// bounded however far the price has wandered.
inline constexpr std::size_t kProfileMaxLevels = 400;

// The profile as it stands, cut to the `max_levels` busiest levels (on equal volume the
// lower price is kept); the point of control and value area are those of every level.
VolumeProfilePayload make_volume_profile_payload(const orvalis::flow::VolumeProfile& profile,
                                                 std::size_t max_levels = kProfileMaxLevels);

}  // namespace orvalis_gui
