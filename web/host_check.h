#pragma once
// Whose name a request was sent to. A browser puts the name it looked up in the Host header; a
// page on another site that makes its own name point at this box (DNS rebinding) sends that
// name, so only this computer's own names and addresses are answered.

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

// This computer's names as a browser may write them: "<host>", "<host>.local", "localhost",
// lower case.
std::vector<std::string> ownHostNames();
// The addresses of this computer's interfaces now, loopback included.
std::vector<boost::asio::ip::address> ownAddresses();

// True when `host` (a Host header: a name, an IPv4 address or a bracketed IPv6 address, each
// with an optional ":port") names one of `names` (compared without case, a final dot ignored)
// or one of `addresses`. An empty or malformed header is false.
bool hostIsOwn(std::string_view host, const std::vector<std::string>& names,
               const std::vector<boost::asio::ip::address>& addresses);
