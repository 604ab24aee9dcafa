// The section switches by name (hui_switch.h): the one list a person picks a switch from.
#include "bridge/hui_switch.h"

#include <algorithm>
#include <array>

namespace HUISwitches {
namespace {

constexpr std::array kNamed = std::to_array<Named>({
    {"Talkback", "Transport", talkback},
    {"Rewind", "Transport", rewind},
    {"Fast Forward", "Transport", fastForward},
    {"Stop", "Transport", stop},
    {"Play", "Transport", play},
    {"Record", "Transport", record},
    {"Return To Zero", "Transport", returnToZero},
    {"Go To End", "Transport", goToEnd},
    {"Online", "Transport", online},
    {"Loop", "Transport", loop},
    {"Quick Punch", "Transport", quickPunch},
    {"Audition", "Transport", audition},
    {"Pre Roll", "Transport", preRoll},
    {"In", "Transport", in},
    {"Out", "Transport", out},
    {"Post Roll", "Transport", postRoll},
    {"Scrub", "Jog wheel", scrub},
    {"Shuttle", "Jog wheel", shuttle},
    {"Edit Mode", "Edit", editMode},
    {"Edit Tool", "Edit", editTool},
    {"Undo", "Edit", undo},
    {"Save", "Edit", save},
    {"Cut", "Edit", cut},
    {"Copy", "Edit", copy},
    {"Paste", "Edit", paste},
    {"Delete", "Edit", deleteKey},
    {"Separate", "Edit", separate},
    {"Capture", "Edit", capture},
    {"Shift", "Modifiers", shift},
    {"Option", "Modifiers", option},
    {"Control", "Modifiers", control},
    {"Command", "Modifiers", command},
    {"Mix Window", "Windows", mixWindow},
    {"Edit Window", "Windows", editWindow},
    {"Transport Window", "Windows", transportWindow},
    {"Memory Locations", "Windows", memoryLocations},
    {"Status Window", "Windows", statusWindow},
    {"Plug-In Window", "Windows", pluginWindow},
    {"Channel Left", "Banking", channelLeft},
    {"Bank Left", "Banking", bankLeft},
    {"Channel Right", "Banking", channelRight},
    {"Bank Right", "Banking", bankRight},
    {"Pan", "V-pots", pan},
    {"Input", "V-pots", input},
    {"Output", "V-pots", output},
    {"Send A", "V-pots", sendA},
    {"Send B", "V-pots", sendB},
    {"Send C", "V-pots", sendC},
    {"Send D", "V-pots", sendD},
    {"Send E", "V-pots", sendE},
    {"Assign", "Assignment", assign},
    {"Default", "Assignment", defaultKey},
    {"Suspend", "Assignment", suspend},
    {"Send Mute", "Assignment", sendMute},
    {"Insert Bypass", "Assignment", insertBypass},
    {"Rec Ready All", "Assignment", recReadyAll},
    {"Phase", "Assignment", phase},
    {"Keypad 0", "Keypad", key0},
    {"Keypad 1", "Keypad", key1},
    {"Keypad 2", "Keypad", key2},
    {"Keypad 3", "Keypad", key3},
    {"Keypad 4", "Keypad", key4},
    {"Keypad 5", "Keypad", key5},
    {"Keypad 6", "Keypad", key6},
    {"Keypad 7", "Keypad", key7},
    {"Keypad 8", "Keypad", key8},
    {"Keypad 9", "Keypad", key9},
    {"Keypad .", "Keypad", keyDot},
    {"Keypad Enter", "Keypad", keyEnter},
    {"Keypad +", "Keypad", keyPlus},
    {"Keypad -", "Keypad", keyMinus},
    {"Keypad *", "Keypad", keyMultiply},
    {"Keypad /", "Keypad", keyDivide},
    {"Keypad =", "Keypad", keyEquals},
    {"Keypad Clear", "Keypad", keyClear},
    {"Auto Read", "Automation", autoRead},
    {"Auto Write", "Automation", autoWrite},
    {"Auto Touch", "Automation", autoTouch},
    {"Auto Latch", "Automation", autoLatch},
    {"Auto Trim", "Automation", autoTrim},
    {"Auto Off", "Automation", autoOff},
    {"Enable Volume", "Automation", enableVolume},
    {"Enable Pan", "Automation", enablePan},
    {"Enable Mute", "Automation", enableMute},
    {"Enable Send Level", "Automation", enableSendLevel},
    {"Enable Send Mute", "Automation", enableSendMute},
    {"Enable Plug-In", "Automation", enablePlugin},
    {"F1", "Function keys", f1},
    {"F2", "Function keys", f2},
    {"F3", "Function keys", f3},
    {"F4", "Function keys", f4},
    {"Inserts/Param", "Plug-ins", insertsParam},
    {"Plug-In Assign", "Plug-ins", pluginAssign},
    {"Plug-In Select", "Plug-ins", pluginSelect},
    {"Plug-In Bypass", "Plug-ins", pluginBypass},
    {"Plug-In Compare", "Plug-ins", pluginCompare},
});

}  // namespace

std::span<const Named> named() { return kNamed; }

const Named* named(std::string_view name) {
  const auto* found = std::ranges::find(kNamed, name, &Named::name);
  return found == kNamed.end() ? nullptr : found;
}

const Named* named(HUISwitch sw) {
  const auto* found = std::ranges::find(kNamed, sw, &Named::sw);
  return found == kNamed.end() ? nullptr : found;
}

}  // namespace HUISwitches
