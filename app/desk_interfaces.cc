#include "app/desk_interfaces.h"

#include "desk/digi_frame.h"
#include "desk/frame_transport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

nlohmann::json deskInterfaceChoices(const std::vector<NetInterface>& all, const std::vector<NetInterface>& withLink,
                                    const std::vector<std::string>& heardOn) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : all)
    out.push_back({{"name", i.name},
                   {"mac", macString(i.mac)},
                   {"link", std::ranges::find(withLink, i.name, &NetInterface::name) != withLink.end()},
                   {"carries_network", i.carriesNetwork},
                   {"desk_units", std::ranges::count(heardOn, i.name)}});
  return out;
}
