#pragma once
// Where the assistant link connects: the `cloudURL` setting turned into an endpoint.
//
// The scheme must be ws or wss and the URL must name a host. The query is replaced by exactly
// three items, in this order: "key" (the device key), "code" (the link code), "host" (the
// computer's name); each value is percent-encoded, every byte but the unreserved characters
// A-Z a-z 0-9 - . _ ~ becoming %XX. Any fragment is dropped; an empty path becomes "/".
//
// The device key travels in the query, so plain ws is accepted only for a loopback host
// (127.0.0.0/8, ::1, "localhost"); anything else needs wss.

#include <expected>
#include <string>
#include <string_view>

struct LinkEndpoint {
  bool tls = false;
  std::string host;        // for resolving and for TLS checks: no brackets, no port
  std::string port;        // given, or 443 / 80
  std::string hostHeader;  // the Host field of the upgrade request
  std::string target;      // path and the three query items
};

struct LinkURLError {
  enum class Kind { notWebSocket, plainToRemote };
  Kind kind;
  // A sentence naming the setting; never the URL itself.
  std::string description() const;
};

std::expected<LinkEndpoint, LinkURLError> linkEndpoint(std::string_view cloudURL,
                                                       std::string_view key,
                                                       std::string_view code,
                                                       std::string_view host);

// Percent-encoding of one query value, as above.
std::string queryValue(std::string_view value);
