#pragma once
// The desk interfaces the page offers (the setting "interface"): this computer's Ethernet
// interfaces (desk/frame_transport.h's ethernetInterfaces), each with what a person chooses by.
// The page offers them and "automatic" (null); a name typed by hand that none has is refused
// by settingsMeaning (settings_meaning.h), which the page's change runs through. Pure.

#include "desk/frame_transport.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Per interface of `all`, in its order: {"name", "mac" ("00:a0:7e:00:00:01"), "link" (it is in
// `withLink`: up and running), "carries_network" (it carries this computer's network, which
// the automatic choice leaves alone), "desk_units" (how many of `heardOn`, the interfaces the
// desk units were last heard on, name it)}.
nlohmann::json deskInterfaceChoices(const std::vector<NetInterface>& all, const std::vector<NetInterface>& withLink,
                                    const std::vector<std::string>& heardOn);
