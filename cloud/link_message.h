#pragma once
// The messages of the assistant link. Each is one WebSocket text frame holding one compact
// JSON object, UTF-8, with a string "type".
//
// Received:
//   {"type": "call", "id": string, "tool": string, "args": object (optional)}
//   {"type": "linked", "account": string (optional)}
//   {"type": "ping"}
// Anything else is ignored: text that is not valid JSON or not an object, JSON nested more
// than 64 levels deep, a missing or
// non-string "type", an unknown type, a "call" whose "id" or "tool" is not a string. An "args"
// that is missing or not an object counts as an empty object; an "account" that is not a
// string counts as absent.
//
// Sent: {"type": "result", "id", "result"}, {"type": "pong"}, and "status" (statusMessage).
//
// Pure functions, no threads; they never throw.

#include "commands/executor.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct LinkCall {
  std::string id, tool;
  nlohmann::json args = nlohmann::json::object();
  bool operator==(const LinkCall&) const = default;
};
struct LinkLinked {
  std::optional<std::string> account;
  bool operator==(const LinkLinked&) const = default;
};
struct LinkPing {
  bool operator==(const LinkPing&) const = default;
};
using LinkIncoming = std::variant<std::monostate, LinkCall, LinkLinked, LinkPing>;

// One received text frame, decoded; std::monostate for everything that is ignored.
LinkIncoming decodeIncomingText(std::string_view text);
LinkIncoming decodeIncoming(const nlohmann::json& message);

// NaN and the infinities become null, recursively through objects and arrays; everything
// else is kept.
nlohmann::json sanitize(const nlohmann::json& value);

// The message as sent: sanitised, compact. Nothing when it cannot be encoded (for instance a
// string that is not valid UTF-8).
std::optional<std::string> encodeOutgoing(const nlohmann::json& message);

nlohmann::json resultMessage(const std::string& id, nlohmann::json result);

// The "status" message: every key of `report`, "type": "status", "last_button" and
// "last_button_seconds_ago" (whole seconds since the press, fraction dropped) only when a
// press is known, and "snapshots".
nlohmann::json statusMessage(nlohmann::json report, const std::optional<ButtonPress>& press,
                             std::chrono::steady_clock::time_point now,
                             const std::vector<std::string>& snapshots);
