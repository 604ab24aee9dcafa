#pragma once
// A HUI switch and its LED, as a HUI message addresses them: a zone, then the switch's key
// within the zone (0-7 in every zone Pro Tools uses; the message has six bits for it). The key
// is no HUI port: a HUI port is one of the four MIDI ports, one HUI controller each, and every
// one of them has the same zones and keys.
//
// HUISwitches names the section switches by what Pro Tools does with them, so the button table
// (button_map_defaults.cc), the bridge and the assistant's tools say `HUISwitches::play`, not
// 0x0E/4. The channel zones are 0-7, one per channel, with the keys of channel_key.h.

#include <compare>
#include <span>
#include <string_view>

struct HUISwitch {
  int zone = 0;
  int key = 0;
  auto operator<=>(const HUISwitch&) const = default;
};

namespace HUISwitches {

// Zone 0x08: modifiers, edit mode and tool, undo, save.
inline constexpr HUISwitch control{0x08, 0};
inline constexpr HUISwitch shift{0x08, 1};
inline constexpr HUISwitch editMode{0x08, 2};  // steps Shuffle, Slip, Spot, Grid
inline constexpr HUISwitch undo{0x08, 3};
inline constexpr HUISwitch command{0x08, 4};
inline constexpr HUISwitch option{0x08, 5};
inline constexpr HUISwitch editTool{0x08, 6};  // steps Trim, Select, Grab, Pencil
inline constexpr HUISwitch save{0x08, 7};

// Zone 0x09: windows.
inline constexpr HUISwitch mixWindow{0x09, 0};
inline constexpr HUISwitch editWindow{0x09, 1};
inline constexpr HUISwitch transportWindow{0x09, 2};
inline constexpr HUISwitch memoryLocations{0x09, 3};
inline constexpr HUISwitch statusWindow{0x09, 4};
inline constexpr HUISwitch pluginWindow{0x09, 5};

// Zone 0x0A: banking, by one channel or by eight.
inline constexpr HUISwitch channelLeft{0x0A, 0};
inline constexpr HUISwitch bankLeft{0x0A, 1};
inline constexpr HUISwitch channelRight{0x0A, 2};
inline constexpr HUISwitch bankRight{0x0A, 3};

// Zone 0x0B: what the V-pots control.
inline constexpr HUISwitch output{0x0B, 0};
inline constexpr HUISwitch input{0x0B, 1};
inline constexpr HUISwitch pan{0x0B, 2};
inline constexpr HUISwitch sendE{0x0B, 3};
inline constexpr HUISwitch sendD{0x0B, 4};
inline constexpr HUISwitch sendC{0x0B, 5};
inline constexpr HUISwitch sendB{0x0B, 6};
inline constexpr HUISwitch sendA{0x0B, 7};

// Zone 0x0C: assignment.
inline constexpr HUISwitch assign{0x0C, 0};
inline constexpr HUISwitch defaultKey{0x0C, 1};
inline constexpr HUISwitch suspend{0x0C, 2};
inline constexpr HUISwitch sendMute{0x0C, 4};
inline constexpr HUISwitch insertBypass{0x0C, 5};
inline constexpr HUISwitch recReadyAll{0x0C, 6};

// Zone 0x0D: the jog wheel's modes.
inline constexpr HUISwitch scrub{0x0D, 5};
inline constexpr HUISwitch shuttle{0x0D, 6};

// Zones 0x0E-0x10: transport.
inline constexpr HUISwitch talkback{0x0E, 0};
inline constexpr HUISwitch rewind{0x0E, 1};
inline constexpr HUISwitch fastForward{0x0E, 2};
inline constexpr HUISwitch stop{0x0E, 3};
inline constexpr HUISwitch play{0x0E, 4};
inline constexpr HUISwitch record{0x0E, 5};
inline constexpr HUISwitch returnToZero{0x0F, 0};
inline constexpr HUISwitch goToEnd{0x0F, 1};
inline constexpr HUISwitch online{0x0F, 2};
inline constexpr HUISwitch loop{0x0F, 3};
inline constexpr HUISwitch quickPunch{0x0F, 4};
inline constexpr HUISwitch audition{0x10, 0};
inline constexpr HUISwitch preRoll{0x10, 1};
inline constexpr HUISwitch in{0x10, 2};
inline constexpr HUISwitch out{0x10, 3};
inline constexpr HUISwitch postRoll{0x10, 4};

// Zones 0x12-0x14: the numeric keypad, its keys in HUI's order, not the digits'.
inline constexpr HUISwitch key0{0x12, 0};
inline constexpr HUISwitch key1{0x12, 1};
inline constexpr HUISwitch key4{0x12, 2};
inline constexpr HUISwitch key2{0x12, 3};
inline constexpr HUISwitch key5{0x12, 4};
inline constexpr HUISwitch keyDot{0x12, 5};
inline constexpr HUISwitch key3{0x12, 6};
inline constexpr HUISwitch key6{0x12, 7};
inline constexpr HUISwitch keyEnter{0x13, 0};
inline constexpr HUISwitch keyPlus{0x13, 1};
inline constexpr HUISwitch key7{0x14, 0};
inline constexpr HUISwitch key8{0x14, 1};
inline constexpr HUISwitch key9{0x14, 2};
inline constexpr HUISwitch keyMinus{0x14, 3};
inline constexpr HUISwitch keyClear{0x14, 4};
inline constexpr HUISwitch keyEquals{0x14, 5};
inline constexpr HUISwitch keyDivide{0x14, 6};
inline constexpr HUISwitch keyMultiply{0x14, 7};

// Zone 0x16: which automation the Auto keys write.
inline constexpr HUISwitch enablePlugin{0x16, 0};
inline constexpr HUISwitch enablePan{0x16, 1};
inline constexpr HUISwitch enableVolume{0x16, 2};
inline constexpr HUISwitch enableSendMute{0x16, 3};
inline constexpr HUISwitch enableSendLevel{0x16, 4};
inline constexpr HUISwitch enableMute{0x16, 5};

// Zone 0x17: automation modes.
inline constexpr HUISwitch autoTrim{0x17, 0};
inline constexpr HUISwitch autoLatch{0x17, 1};
inline constexpr HUISwitch autoRead{0x17, 2};
inline constexpr HUISwitch autoOff{0x17, 3};
inline constexpr HUISwitch autoWrite{0x17, 4};
inline constexpr HUISwitch autoTouch{0x17, 5};

// Zone 0x18: phase.
inline constexpr HUISwitch phase{0x18, 0};

// Zone 0x19: editing.
inline constexpr HUISwitch paste{0x19, 0};
inline constexpr HUISwitch cut{0x19, 1};
inline constexpr HUISwitch capture{0x19, 2};
inline constexpr HUISwitch deleteKey{0x19, 3};
inline constexpr HUISwitch copy{0x19, 4};
inline constexpr HUISwitch separate{0x19, 5};

// Zone 0x1A: function keys.
inline constexpr HUISwitch f1{0x1A, 0};
inline constexpr HUISwitch f2{0x1A, 1};
inline constexpr HUISwitch f3{0x1A, 2};
inline constexpr HUISwitch f4{0x1A, 3};

// Zone 0x1B: plug-in editing.
inline constexpr HUISwitch insertsParam{0x1B, 0};
inline constexpr HUISwitch pluginAssign{0x1B, 1};
inline constexpr HUISwitch pluginSelect{0x1B, 2};
inline constexpr HUISwitch pluginBypass{0x1B, 6};
inline constexpr HUISwitch pluginCompare{0x1B, 7};

// A section switch by the name a person picks it by ("Play", "Undo"), in the group of its
// zone a list shows it under ("Transport", "Edit", "Windows", "Keypad", …); channel zones are
// not named here. Names are unique, one per switch.
struct Named {
  std::string_view name;
  std::string_view group;
  HUISwitch sw;
};
// Every named section switch, grouped: a group's switches are next to each other, the groups
// in zone order.
std::span<const Named> named();
// The named switch of that name (exactly as named() spells it), or nullptr.
const Named* named(std::string_view name);
// The name of switch `sw`, or nullptr when it has none.
const Named* named(HUISwitch sw);

}  // namespace HUISwitches
