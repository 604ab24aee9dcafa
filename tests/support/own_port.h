#pragma once
// Ports on loopback of this test process's own, so test programs that CTest runs side by side
// never meet: a block of 80 chosen by the process id, from 32000 (above PTSL's 31416, which the
// pretend Pro Tools takes) to 63999 (below 65528, the last port a network MIDI session may
// start on). `offset` is 0 to 79.

#include <unistd.h>

inline int ownPort(int offset) { return 32000 + int(::getpid() % 400) * 80 + offset; }
