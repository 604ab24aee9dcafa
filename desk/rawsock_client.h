#pragma once
// The desk's raw Ethernet socket for a program that holds no CAP_NET_RAW (the tray program):
// asked of the helper vantlow-rawsock (desk/rawsock_main.c), which holds the capability, is
// executable only by root and the group vantlow-desk, opens the socket the one way
// desk_socket.h says and hands it over on a socket pair.
//
// The helper is looked for beside the running program (a build tree), then where the
// installation puts it: <prefix>/lib/vantlow for a program in <prefix>/bin. Blocks until the helper ends (it does at
// once). Any thread.

#include <expected>
#include <string>

// The socket; or a sentence for the user saying why not (the helper missing, not this user's
// to run, or its own error).
std::expected<int, std::string> openDeskSocketThroughHelper(const std::string& iface);
