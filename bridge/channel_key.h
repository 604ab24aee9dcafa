#pragma once
// The eight switches of one HUI channel's zone (the zone is the channel, 0-7). A key names both
// the switch Pro Tools hears pressed and the LED it lights there, so the strip-button table
// (button_map_defaults.cc), the bridge's strip view and the tools use these names.

#include <cstdint>

namespace ChannelKey {

inline constexpr uint8_t faderTouch = 0;
inline constexpr uint8_t select = 1;
inline constexpr uint8_t mute = 2;
inline constexpr uint8_t solo = 3;
inline constexpr uint8_t automation = 4;
inline constexpr uint8_t vpotSelect = 5;
inline constexpr uint8_t insert = 6;
inline constexpr uint8_t recArm = 7;

}  // namespace ChannelKey
