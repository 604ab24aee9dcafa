#pragma once
// The pretend desk's earlier names, kept for bench/e2e_bench.cc until it uses FaultyDesk.
#include "tools/fake-desk/faulty_desk.h"

using FakeUnit = UnitSpec;
using FakeFaults = DeskFaults;
using FakeDesk = FaultyDesk;
