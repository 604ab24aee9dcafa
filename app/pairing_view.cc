#include "app/pairing_view.h"

#include "netmidi/net_midi_report.h"

#include <nlohmann/json.hpp>

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

std::string endpointText(const std::optional<boost::asio::ip::udp::endpoint>& at) {
  return at ? at->address().to_string() + " port " + std::to_string(at->port()) : std::string();
}

}  // namespace

json partnersView(const std::vector<NetSessionStatus>& sessions, const json& report) {
  json out = json::array();
  for (size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    const json row = report.is_array() && i < report.size() && report[i].is_object() ? report[i] : json::object();
    const bool connected = row.value("state", "") == "connected";
    const char* state = connected              ? "connected"
                        : s.pairedWith.empty() ? "unpaired"
                        : s.pairedAt           ? "invited"
                                               : "not seen";
    json p = {{"session", row.value("session", s.name)},
              {"paired_with", s.pairedWith},
              {"seen_at", endpointText(s.pairedAt)},
              {"state", state}};
    if (connected) p["since"] = row.value("since", "");
    out.push_back(std::move(p));
  }
  return out;
}
