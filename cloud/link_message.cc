/*
 * Turns text frames of the link into typed messages, and JSON messages into text. A received frame
 * goes through a depth-limited parse and then decodeIncoming, which picks the variant's
 * alternative by the "type" string; what does not fit comes out as the first alternative,
 * std::monostate. On the way out, encodeOutgoing writes a sanitised copy of a message such as
 * resultMessage or statusMessage builds. No state is kept between calls.
 */
#include "cloud/link_message.h"

#include "commands/executor.h"
#include "core/json_fields.h"

#include <cmath>

using nlohmann::json;

namespace {

// Copying, sanitising and writing a JSON value recurse once per level of nesting, so a value
// nested without bound would overflow the stack; no message needs more than a few levels.
constexpr int kMaxDepth = 64;

}  // namespace

LinkIncoming decodeIncomingText(std::string_view text) {
  auto message = parseJsonLimited(text, kMaxDepth);
  if (!message) return {};
  return decodeIncoming(*message);
}

LinkIncoming decodeIncoming(const json& message) {
  auto kind = JsonField::text(message, "type");
  if (!kind) return {};
  if (kind == "call") {
    auto id = JsonField::text(message, "id");
    auto tool = JsonField::text(message, "tool");
    if (!id || !tool) return {};
    LinkCall call{std::move(*id), std::move(*tool)};
    // Without this assignment args keeps the empty object that LinkCall starts with.
    if (const json* args = JsonField::object(message, "args")) call.args = *args;
    return call;
  }
  if (kind == "linked") return LinkLinked{JsonField::text(message, "account")};
  if (kind == "ping") return LinkPing{};
  return {};
}

json sanitize(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sanitize(it.value());
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const auto& element : value) out.push_back(sanitize(element));
      return out;
    }
    case json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : json(nullptr);
    default:
      return value;
  }
}

std::optional<std::string> encodeOutgoing(const json& message) {
  // dump() throws on a string that is not valid UTF-8; the catch turns that into an empty
  // optional.
  try {
    return sanitize(message).dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

json resultMessage(const std::string& id, json result) {
  return {{"type", "result"}, {"id", id}, {"result", std::move(result)}};
}

json statusMessage(json report, const std::optional<ButtonPress>& press,
                   std::chrono::steady_clock::time_point now,
                   const std::vector<std::string>& snapshots) {
  // Setting a key on an array, string or number would throw, so any report that is not an object
  // is replaced by an empty one.
  if (!report.is_object()) report = json::object();
  // Written after the report's own keys, so a "type" already in the report is overwritten.
  report["type"] = "status";
  if (press) {
    report["last_button"] = press->label;
    report["last_button_seconds_ago"] =
        std::chrono::duration_cast<std::chrono::seconds>(now - press->when).count();
  }
  report["snapshots"] = snapshots;
  return report;
}
