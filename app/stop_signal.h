#pragma once
// SIGTERM and SIGINT as an event the main thread watches, so that the program ends in order
// (goodbyes said, the log written) instead of being cut off.
//
// After install() each of the two signals writes its number, one byte, to a pipe whose read
// end is fd(); take() reads it. The handler does nothing else (a write is safe in a signal
// handler), and its signal goes back to the default action as it runs, so a second Ctrl-C ends
// a stop that hangs. Child processes start with the default actions (exec resets handlers).
//
// Process-wide: install() once, on the main thread, before the parts start. take() on the
// thread that watches fd().

#include <expected>
#include <optional>
#include <string>

namespace StopSignal {

// Installs both handlers; the read end of the pipe. Fails with a sentence naming the call that
// failed.
std::expected<int, std::string> install();

// The signal that came first ("SIGTERM" or "SIGINT"), once; nothing when none is waiting.
std::optional<std::string> take();

}  // namespace StopSignal
