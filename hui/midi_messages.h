#pragma once
// Splitting a group of MIDI bytes into single messages, as the MIDI systems take one message
// per event. A message is a status byte with the data bytes after it, or a system-exclusive
// message from F0 up to and including its F7 (to the end of the group when the F7 is
// missing). Bytes before the first status byte form a message of their own, so nothing is
// lost. Never reads past `group`.

#include <cstddef>
#include <cstdint>
#include <span>

template <typename F>
void forEachMidiMessage(std::span<const uint8_t> group, F&& onMessage) {
  size_t i = 0;
  while (i < group.size()) {
    size_t j = i + 1;
    if (group[i] == 0xF0) {
      while (j < group.size() && group[j - 1] != 0xF7) ++j;
    } else {
      while (j < group.size() && group[j] < 0x80) ++j;
    }
    onMessage(group.subspan(i, j - i));
    i = j;
  }
}
