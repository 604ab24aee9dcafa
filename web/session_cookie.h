#pragma once
// The page's session cookie, both ways: the session's id as a browser sends it back in its
// Cookie header, and the Set-Cookie that opens or ends a session. The cookie is for the whole
// page and never for a script or another site (Secure, HttpOnly, SameSite=Strict); ending a
// session empties it in the browser at once (Max-Age=0).

#include <string>
#include <string_view>

namespace SessionCookie {

inline constexpr std::string_view kName = "vantlow_session";

// The id in a Cookie header ("theme=dark; vantlow_session=…"): the value of the first pair of
// exactly this name; empty when there is none. Any text is read without fault.
std::string idIn(std::string_view cookieHeader);

// The Set-Cookie value that hands the browser the session `id`.
std::string opening(const std::string& id);
// The Set-Cookie value that ends the browser's session.
std::string ending();

}  // namespace SessionCookie
