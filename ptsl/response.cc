#include "ptsl/response.h"

#include <algorithm>
#include <cctype>

namespace {

// A JSON field of the response: an object as it is, an array as {"value": array}; anything
// else (absent, empty, unreadable, a bare scalar) as {}.
nlohmann::json decodeJSONField(const PB::Message& response, int64_t field) {
  auto bytes = PB::data(response, field);
  if (!bytes || bytes->empty()) return nlohmann::json::object();
  auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (value.is_object()) return value;
  if (value.is_array()) return nlohmann::json{{"value", std::move(value)}};
  return nlohmann::json::object();
}

std::string refusalMessage(const nlohmann::json& error) {
  if (auto it = error.find("command_error_message"); it != error.end() && it->is_string())
    return it->get<std::string>();
  if (auto it = error.find("errors"); it != error.end() && it->is_array() && !it->empty() &&
                                      std::all_of(it->begin(), it->end(),
                                                  [](const auto& e) { return e.is_object(); })) {
    const auto& first = it->front();
    if (auto m = first.find("command_error_message"); m != first.end() && m->is_string())
      return m->get<std::string>();
  }
  return error.dump();
}

bool namesSessionID(std::string message) {
  std::transform(message.begin(), message.end(), message.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
