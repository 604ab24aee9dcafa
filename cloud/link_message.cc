#include "cloud/link_message.h"

#include <cmath>

using nlohmann::json;

namespace {

// Copying, sanitising and writing a JSON value recurse once per level of nesting, so a value
// nested without bound would overflow the stack; no message needs more than a few levels.
constexpr int kMaxDepth = 64;

}  // namespace

LinkIncoming decodeIncomingText(std::string_view text) {
  bool tooDeep = false;
  auto limit = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;  // drops the deep part at once, so it never takes memory
  };
  json message = json::parse(text, limit, false);
  if (tooDeep || message.is_discarded()) return {};
  return decodeIncoming(message);
}

LinkIncoming decodeIncoming(const json& message) {
  if (!message.is_object()) return {};
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return {};
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "call") {
    auto id = message.find("id");
    auto tool = message.find("tool");
    if (id == message.end() || !id->is_string() || tool == message.end() || !tool->is_string())
      return {};
    LinkCall call{id->get<std::string>(), tool->get<std::string>()};
    auto args = message.find("args");
    if (args != message.end() && args->is_object()) call.args = *args;
    return call;
  }
  if (kind == "linked") {
    LinkLinked linked;
    auto account = message.find("account");
    if (account != message.end() && account->is_string()) linked.account = account->get<std::string>();
    return linked;
  }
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
  if (!report.is_object()) report = json::object();
  report["type"] = "status";
  if (press) {
    report["last_button"] = press->label;
    report["last_button_seconds_ago"] =
        std::chrono::duration_cast<std::chrono::seconds>(now - press->when).count();
  }
  report["snapshots"] = snapshots;
  return report;
}
