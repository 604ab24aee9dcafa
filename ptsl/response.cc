#include "ptsl/response.h"

#include "core/ascii.h"
#include "core/json_fields.h"
#include "ptsl/pb.h"

namespace {

// Copying and writing a JSON value recurse once per level of nesting, so a value nested
// without bound would overflow the stack; no response needs more than a few levels.
constexpr int kMaxDepth = 64;

// A JSON field of the response: an object as it is, an array as {"value": array}; anything
// else (absent, empty, unreadable, nested too deep, a bare scalar) as {}.
nlohmann::json decodeJSONField(const PB::Message& response, int64_t field) {
  auto bytes = PB::data(response, field);
  if (!bytes || bytes->empty()) return nlohmann::json::object();
  auto value =
      parseJsonLimited(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), kMaxDepth);
  if (!value) return nlohmann::json::object();
  if (value->is_object()) return std::move(*value);
  if (value->is_array()) return nlohmann::json{{"value", std::move(*value)}};
  return nlohmann::json::object();
}

std::string refusalMessage(const nlohmann::json& error) {
  if (auto m = JsonField::text(error, "command_error_message")) return *m;
  if (const auto* errors = JsonField::objects(error, "errors"); errors && !errors->empty())
    if (auto m = JsonField::text(errors->front(), "command_error_message")) return *m;
  return error.dump();
}

bool namesSessionID(std::string_view text) {
  const std::string message = asciiLower(text);
  return message.find("session") != std::string::npos && message.find("id") != std::string::npos;
}

}  // namespace

PTSLResponse decodeResponse(const PB::Bytes& message) {
  auto response = PB::parse(message);
  auto header = PB::parse(PB::data(response, 1).value_or(PB::Bytes{}));
  auto status = PB::number(header, 3);
  if (status && (*status == 4 || *status == 7)) {
    auto text = refusalMessage(decodeJSONField(response, 3));
    bool session = namesSessionID(text);
    return PTSLRefusal{std::move(text), session};
  }
  return decodeJSONField(response, 2);
}
