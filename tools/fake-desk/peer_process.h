#pragma once
// The child-process runner is tests/support/child_process.h; this is its former name, kept for
// the users that have not moved to it yet.

#include "tests/support/child_process.h"

using PeerProcess = ChildProcess;
