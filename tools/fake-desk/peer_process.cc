// Nothing of its own: the vantlow_peer_process library that tools/fake-desk declares links
// vantlow_child_process (tests/support) for the runner. It goes once no CMakeLists.txt names
// that library any more.
#include "tools/fake-desk/peer_process.h"
