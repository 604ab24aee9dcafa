#include "web/session_cookie.h"

namespace SessionCookie {

namespace {

constexpr std::string_view kAttributes = "; Path=/; Secure; HttpOnly; SameSite=Strict";

}  // namespace

std::string idIn(std::string_view cookieHeader) {
  while (!cookieHeader.empty()) {
    const auto end = cookieHeader.find(';');
    std::string_view pair = cookieHeader.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.starts_with(kName) && pair.size() > kName.size() && pair[kName.size()] == '=')
      return std::string(pair.substr(kName.size() + 1));
    if (end == std::string_view::npos) break;
    cookieHeader.remove_prefix(end + 1);
  }
  return {};
}

std::string opening(const std::string& id) { return std::string(kName) + "=" + id + std::string(kAttributes); }

std::string ending() { return std::string(kName) + "=" + std::string(kAttributes) + "; Max-Age=0"; }

}  // namespace SessionCookie
