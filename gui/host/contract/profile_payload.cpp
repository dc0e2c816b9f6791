/*
 * Copies a cut snapshot of the volume profile into the event's payload, taking over its level
 * list.
 */
#include "contract/profile_payload.hpp"


namespace orvalis_gui {

VolumeProfilePayload make_volume_profile_payload(const orvalis::flow::VolumeProfile& profile,
                                                 std::size_t max_levels) {
  orvalis::flow::ProfileSnapshot snapshot = profile.snapshot(max_levels);
  VolumeProfilePayload payload;
  payload.levels = std::move(snapshot.levels);
  // Without a value area the three prices keep their defaults, so readers must not expect them to
  // be set.
  if (snapshot.value_area) {
    payload.poc = snapshot.value_area->poc;
    payload.vah = snapshot.value_area->vah;
    payload.val = snapshot.value_area->val;
  }
  payload.buy_volume = snapshot.buy_volume;
  payload.sell_volume = snapshot.sell_volume;
  payload.delta = snapshot.delta;
  return payload;
}

}  // namespace orvalis_gui
