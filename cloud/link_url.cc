/*
 * Checks an address and splits it into what a connection needs, or says which of two errors
 * applies. linkEndpoint parses first, then tests the scheme and host, and applies the loopback
 * rule last of these, so a wrong scheme gives notWebSocket even for a remote host. The port, Host
 * field and request target are then derived from the parsed parts, with queryValue escaping the
 * three added items.
 */
#include "cloud/link_url.h"

#include "core/ascii.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/src.hpp>  // Boost.URL as header-only: its sources are compiled here, once.

namespace {

bool isLoopback(const boost::urls::url_view& u) {
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      return (u.host_ipv4_address().to_uint() >> 24) == 127;
    case boost::urls::host_type::ipv6:
      return u.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      // Compares the spelling and resolves nothing, so another name that happens to point at this
      // computer still needs wss.
      return asciiLower(u.host()) == "localhost";
    }
    default:
      return false;
  }
}

}  // namespace

std::string LinkURLError::description() const {
  switch (kind) {
    case Kind::notWebSocket:
      return "The assistant link is offline: the cloudURL setting is not a ws:// or wss:// "
             "address.";
    case Kind::plainToRemote:
      return "The assistant link is offline: the cloudURL setting uses ws:// for a host other "
             "than this computer; use wss:// so the device key is not sent in the clear.";
  }
  return {};
}

std::string queryValue(std::string_view value) {
  return boost::urls::encode(value, boost::urls::unreserved_chars);
}

std::expected<LinkEndpoint, LinkURLError> linkEndpoint(std::string_view cloudURL,
                                                       std::string_view key,
                                                       std::string_view code,
                                                       std::string_view host) {
  auto parsed = boost::urls::parse_uri(cloudURL);
  if (!parsed) return std::unexpected(LinkURLError{LinkURLError::Kind::notWebSocket});
  const boost::urls::url_view& u = *parsed;
  auto scheme = u.scheme_id();
  if ((scheme != boost::urls::scheme::ws && scheme != boost::urls::scheme::wss) ||
      !u.has_authority() || u.host_type() == boost::urls::host_type::none ||
      u.host_type() == boost::urls::host_type::ipvfuture || u.encoded_host().empty() ||
      u.has_userinfo())
    return std::unexpected(LinkURLError{LinkURLError::Kind::notWebSocket});

  LinkEndpoint e;
  e.tls = scheme == boost::urls::scheme::wss;
  if (!e.tls && !isLoopback(u))
    return std::unexpected(LinkURLError{LinkURLError::Kind::plainToRemote});
  e.host = u.host_address();
  if (u.has_port() && !u.port().empty()) {
    // port_number() gives 0 for a literal 0 and also for a number beyond 16 bits, such as 70000,
    // so this one test rejects both.
    if (u.port_number() == 0) return std::unexpected(LinkURLError{LinkURLError::Kind::notWebSocket});
    e.port = u.port();
  } else {
    e.port = e.tls ? "443" : "80";
  }
  e.hostHeader = std::string(u.encoded_host_address());
  if (u.host_type() == boost::urls::host_type::ipv6) e.hostHeader = "[" + e.hostHeader + "]";
  if (u.has_port() && !u.port().empty()) e.hostHeader += ":" + e.port;
  // Only the path is taken over, which is how the setting's own query and fragment drop out.
  e.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  e.target += "?key=" + queryValue(key) + "&code=" + queryValue(code) + "&host=" + queryValue(host);
  return e;
}
