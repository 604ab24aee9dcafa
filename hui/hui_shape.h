#pragma once
// What Pro Tools sees of us: four HUI controllers (the HUI ports, MIDI ports "Vantlow 1" to
// "Vantlow 4"), each with eight channel strips. A slot, a fader's place in order over all of
// them, lands on a channel of a port: slot s is channel s mod 8 on port s / 8, so the slots
// that reach Pro Tools are 0 to 31. The one place these numbers are written.
//
// Plain constants with no dependencies: the bridge's users count slots with them without
// seeing the rest of hui/ (hui/CMakeLists.txt gives this header a library of its own).
// portOf and channelOf expect a slot from 0 to slots - 1; callers check the range first.

namespace HUIShape {

inline constexpr int ports = 4;
inline constexpr int channelsPerPort = 8;
inline constexpr int slots = ports * channelsPerPort;

constexpr int portOf(int slot) { return slot / channelsPerPort; }
constexpr int channelOf(int slot) { return slot % channelsPerPort; }
constexpr int slotOf(int port, int channel) { return port * channelsPerPort + channel; }

}  // namespace HUIShape
