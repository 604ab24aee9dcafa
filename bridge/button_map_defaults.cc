/*
 * Supplies the fixed strip-button table in both directions and the default rows for the section
 * buttons. The strip table is written out once, from desk button to HUI key, and its inverse is
 * computed from it, so the two cannot disagree. The rows come from two helpers, one for buttons
 * tied to a HUI switch and one for local actions, and sit in a single list built on the first
 * call. load falls back on that list and writes it out for editing; the strip maps take no part in
 * the file.
 */
#include "bridge/button_map.h"

#include "bridge/hui_switch.h"
#include "bridge/channel_key.h"

namespace ButtonMap {

// Keep the values distinct. The inverse below holds one button per HUI key, so if two buttons
// shared a key, only the one with the higher number would get the light. With the table as it
// stands, a light for key 3 (solo) goes to button 0x07.
const std::map<uint8_t, uint8_t> stripToHUI = {
    {0x00, ChannelKey::recArm},      // Rec -> record ready
    {0x01, ChannelKey::vpotSelect},  // Pan/Send -> V-pot select
    {0x05, ChannelKey::automation},  // Auto
    {0x06, ChannelKey::select},      // Select
    {0x07, ChannelKey::solo},        // Solo
    {0x08, ChannelKey::mute},        // Mute
    {0x0A, ChannelKey::insert},      // Inserts -> insert
};

// Has to stay below stripToHUI: objects at namespace scope in one source file are initialised in
// the order they are written, and placed higher the lambda would read a map not yet constructed.
// That order does not extend to other source files, so their static initialisers cannot count on
// either map being ready.
const std::map<uint8_t, uint8_t> huiToStrip = [] {
  std::map<uint8_t, uint8_t> inverse;
  // The entry 0x00 -> 7 becomes 7 -> 0x00. Fader touch (0) is not among the values and so gets no
  // entry, and sendStripLEDs, which walks this map, sends no light for it.
  for (auto [desk, hui] : stripToHUI) inverse[hui] = desk;
  return inverse;
}();

namespace {

// The values are matched to ButtonLink's members by position, so adding or moving a member there
// means changing both helpers. "Play", for example, gets button 0x10, desk zone 0x1C and the zone
// and key of its switch, with local unset.
ButtonLink hui(const char* label, uint8_t button, uint8_t zone, HUISwitch sw) {
  return {label, button, zone, sw.zone, sw.key, std::nullopt};
}
// Both HUI fields stay unset, so huiSwitch() gives nothing and sendable() is false. forHUI
// therefore never returns such a row, and no section light from the host reaches its button
// through it.
ButtonLink local(const char* label, uint8_t button, uint8_t zone, const char* action) {
  return {label, button, zone, std::nullopt, std::nullopt, action};
}

}  // namespace

const std::vector<ButtonLink>& defaults() {
  // Built once, on the first call, and never deleted, so the reference stays valid even in
  // destructors that run at exit. A button is identified by number and zone together: 0x00 is
  // Audition in zone 0x1C but Shuffle in 0x1B. Row order matters, since byName takes the first
  // match: "auto" equals no label and finds "Auto Write". Rows may share a switch, as Plug-In
  // Bypass and Master Bypass do; one light event then sets both buttons.
  static const auto& rows = *new std::vector<ButtonLink>{
      hui("Audition", 0x00, 0x1C, HUISwitches::audition),
      hui("Pre Roll", 0x01, 0x1C, HUISwitches::preRoll),
      hui("In", 0x02, 0x1C, HUISwitches::in),
      hui("Out", 0x03, 0x1C, HUISwitches::out),
      hui("Post Roll", 0x04, 0x1C, HUISwitches::postRoll),
      hui("Online", 0x05, 0x1C, HUISwitches::online),
      hui("Go To Start", 0x06, 0x1C, HUISwitches::returnToZero),
      hui("Go To End", 0x07, 0x1C, HUISwitches::goToEnd),
      hui("Loop Play", 0x09, 0x1C, HUISwitches::loop),
      hui("Quick Punch", 0x0B, 0x1C, HUISwitches::quickPunch),
      hui("Talkback", 0x0C, 0x1C, HUISwitches::talkback),
      hui("Rewind", 0x0D, 0x1C, HUISwitches::rewind),
      hui("Fast Forward", 0x0E, 0x1C, HUISwitches::fastForward),
      hui("Stop", 0x0F, 0x1C, HUISwitches::stop),
      hui("Play", 0x10, 0x1C, HUISwitches::play),
      hui("Record", 0x11, 0x1C, HUISwitches::record),
      hui("Scrub", 0x12, 0x1C, HUISwitches::scrub),
      hui("Shuttle", 0x13, 0x1C, HUISwitches::shuttle),
      // The four edit modes share one HUI switch, as do the four tools.
      hui("Shuffle", 0x00, 0x1B, HUISwitches::editMode),
      hui("Slip", 0x01, 0x1B, HUISwitches::editMode),
      hui("Spot", 0x02, 0x1B, HUISwitches::editMode),
      hui("Grid", 0x03, 0x1B, HUISwitches::editMode),
      hui("Cut", 0x04, 0x1B, HUISwitches::cut),
      hui("Copy", 0x05, 0x1B, HUISwitches::copy),
      hui("Paste", 0x06, 0x1B, HUISwitches::paste),
      hui("Delete", 0x07, 0x1B, HUISwitches::deleteKey),
      hui("Separate", 0x08, 0x1B, HUISwitches::separate),
      hui("Capture", 0x09, 0x1B, HUISwitches::capture),
      hui("Bank Left", 0x0A, 0x1B, HUISwitches::bankLeft),
      local("Nudge", 0x0B, 0x1B, "nudge"),
      hui("Bank Right", 0x0C, 0x1B, HUISwitches::bankRight),
      hui("Trim Tool", 0x0D, 0x1B, HUISwitches::editTool),
      hui("Select Tool", 0x0E, 0x1B, HUISwitches::editTool),
      hui("Grab Tool", 0x0F, 0x1B, HUISwitches::editTool),
      hui("Pencil Tool", 0x10, 0x1B, HUISwitches::editTool),
      hui("Mix Window", 0x00, 0x19, HUISwitches::mixWindow),
      hui("Edit Window", 0x01, 0x19, HUISwitches::editWindow),
      hui("Status", 0x02, 0x19, HUISwitches::statusWindow),
      hui("Transport Window", 0x03, 0x19, HUISwitches::transportWindow),
      hui("Plug-In Window", 0x04, 0x19, HUISwitches::pluginWindow),
      hui("Memory Locations", 0x05, 0x19, HUISwitches::memoryLocations),
      hui("Undo", 0x06, 0x19, HUISwitches::undo),
      hui("Save", 0x07, 0x19, HUISwitches::save),
      hui("0", 0x00, 0x1A, HUISwitches::key0),
      hui("1", 0x01, 0x1A, HUISwitches::key1),
      hui("4", 0x04, 0x1A, HUISwitches::key4),
      hui("2", 0x02, 0x1A, HUISwitches::key2),
      hui("5", 0x05, 0x1A, HUISwitches::key5),
      hui(".", 0x10, 0x1A, HUISwitches::keyDot),
      hui("3", 0x03, 0x1A, HUISwitches::key3),
      hui("6", 0x06, 0x1A, HUISwitches::key6),
      hui("Enter", 0x11, 0x1A, HUISwitches::keyEnter),
      hui("+", 0x0F, 0x1A, HUISwitches::keyPlus),
      hui("7", 0x07, 0x1A, HUISwitches::key7),
      hui("8", 0x08, 0x1A, HUISwitches::key8),
      hui("9", 0x09, 0x1A, HUISwitches::key9),
      hui("-", 0x0E, 0x1A, HUISwitches::keyMinus),
      hui("Clear", 0x0A, 0x1A, HUISwitches::keyClear),
      hui("=", 0x0B, 0x1A, HUISwitches::keyEquals),
      hui("/", 0x0C, 0x1A, HUISwitches::keyDivide),
      hui("*", 0x0D, 0x1A, HUISwitches::keyMultiply),
      hui("F1", 0x00, 0x08, HUISwitches::f1),
      hui("F2", 0x02, 0x08, HUISwitches::f2),
      hui("F3", 0x04, 0x08, HUISwitches::f3),
      hui("F4", 0x06, 0x08, HUISwitches::f4),
      hui("Rec Ready All", 0x01, 0x08, HUISwitches::recReadyAll),
      hui("Insert Bypass", 0x03, 0x08, HUISwitches::insertBypass),
      hui("Default", 0x07, 0x08, HUISwitches::defaultKey),
      hui("Pan", 0x08, 0x08, HUISwitches::pan),
      hui("Phase", 0x09, 0x08, HUISwitches::phase),
      hui("Input", 0x0A, 0x08, HUISwitches::input),
      hui("Output", 0x0B, 0x08, HUISwitches::output),
      hui("Assign", 0x0C, 0x08, HUISwitches::assign),
      hui("Send Mute", 0x0D, 0x08, HUISwitches::sendMute),
      hui("Send A", 0x0E, 0x08, HUISwitches::sendA),
      hui("Send B", 0x10, 0x08, HUISwitches::sendB),
      hui("Send C", 0x12, 0x08, HUISwitches::sendC),
      hui("Send D", 0x0F, 0x08, HUISwitches::sendD),
      hui("Send E", 0x11, 0x08, HUISwitches::sendE),
      hui("Suspend", 0x15, 0x08, HUISwitches::suspend),
      hui("Auto Write", 0x17, 0x08, HUISwitches::autoWrite),
      hui("Auto Touch", 0x19, 0x08, HUISwitches::autoTouch),
      hui("Auto Latch", 0x1B, 0x08, HUISwitches::autoLatch),
      hui("Auto Trim", 0x1D, 0x08, HUISwitches::autoTrim),
      hui("Auto Read", 0x1F, 0x08, HUISwitches::autoRead),
      hui("Auto Off", 0x21, 0x08, HUISwitches::autoOff),
      hui("Enable Volume", 0x18, 0x08, HUISwitches::enableVolume),
      hui("Enable Pan", 0x1A, 0x08, HUISwitches::enablePan),
      hui("Enable Mute", 0x1C, 0x08, HUISwitches::enableMute),
      hui("Enable Send Level", 0x1E, 0x08, HUISwitches::enableSendLevel),
      hui("Enable Send Mute", 0x20, 0x08, HUISwitches::enableSendMute),
      hui("Enable Plug-In", 0x22, 0x08, HUISwitches::enablePlugin),
      hui("Shift", 0x23, 0x08, HUISwitches::shift),
      hui("Option", 0x24, 0x08, HUISwitches::option),
      hui("Control", 0x25, 0x08, HUISwitches::control),
      hui("Command", 0x26, 0x08, HUISwitches::command),
      local("Counter Mode", 0x00, 0x15, "counterMode"),
      hui("Inserts/Param", 0x02, 0x15, HUISwitches::insertsParam),
      hui("Plug-In Assign", 0x05, 0x15, HUISwitches::pluginAssign),
      hui("Plug-In Bypass", 0x06, 0x15, HUISwitches::pluginBypass),
      hui("Plug-In Select", 0x07, 0x15, HUISwitches::pluginSelect),
      hui("Compare", 0x09, 0x15, HUISwitches::pluginCompare),
      hui("Master Bypass", 0x0A, 0x15, HUISwitches::pluginBypass),
      local("Snapshot", 0x28, 0x17, "snapshot"),
  };
  // Callers share this one list; load returns its rows by value, so what it hands out is a
  // separate copy.
  return rows;
}

}  // namespace ButtonMap
