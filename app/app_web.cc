// The page (web/web_server.h) over the core: what it reads, the settings it changes and the
// actions it runs. Member functions of AppCore, on the main thread but where said.
#include "app/app_core.h"
#include "app/desk_interfaces.h"
#include "app/pairing_view.h"
#include "app/settings_meaning.h"
#include "bridge/bridge.h"
#include "bridge/button_map.h"
#include "bridge/button_map_page.h"
#include "bridge/hui_switch.h"
#include "commands/commands.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/config.h"
#include "core/settings_table.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "desk/frame_transport.h"
#include "hui/hui_shape.h"
#include "netmidi/mdns_publisher.h"
#include "netmidi/net_midi.h"
#include "ptsl/ssh_key.h"
#include "ptsl/ssh_tunnel.h"
#include "web/desk_view.h"
#include "web/host_check.h"
#include "web/web_certificate.h"
#include "web/web_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <map>

using json = nlohmann::json;

namespace {

// The newest of the day's log files.
std::filesystem::path newestLog() {
  std::filesystem::path newest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Paths::logs(), ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("vantlow-") && name.ends_with(".log") && entry.path() > newest) newest = entry.path();
  }
  return newest;
}

// The desk at a glance, on the desk queue: the units as the menu says them, the strips, the
// displays, the automation mode lit and the curve in force.
DeskView deskView(const Desk& desk, const Bridge& bridge) {
  // The page draws a strip of its own for each slot that reaches Pro Tools.
  static_assert(std::tuple_size_v<decltype(DeskView::strips)> == size_t(Bridge::kSlots));
  DeskView view;
  const auto now = std::chrono::steady_clock::now();
  const auto ports = bridge.huiPorts(now);
  int n = 0, slot = 0;
  for (const DeskUnit* u : desk.ordered()) {
    DeskView::Unit unit;
    unit.label = std::to_string(++n) + ". " + u->label();
    unit.state = std::string(unitStateText(u->state));
    unit.firstSlot = slot;
    unit.strips = u->traits().strips;
    slot += unit.strips;
    if (const auto faders = bridge.proToolsSlots(*u)) {
      unit.faders = std::pair(faders->first + 1, faders->last + 1);
      unit.extraStrips = unit.strips - (faders->last - faders->first + 1);
      for (int p = HUIShape::portOf(faders->first); p <= HUIShape::portOf(faders->last); ++p)
        unit.huiPorts.push_back(size_t(p) < ports.size() ? ports[size_t(p)].name : "");
    } else {
      unit.extraStrips = unit.strips;
    }
    view.units.push_back(std::move(unit));
  }
  for (int i = 0; i < Bridge::kSlots; ++i) {
    const StripView s = bridge.strip(i);
    auto& out = view.strips[size_t(i)];
    out.name = s.name;
    out.fader = s.deskFader;
    out.touched = s.touched;
    out.selected = s.selected;
    out.muted = s.muted;
    out.soloed = s.soloed;
    out.recArmed = s.recArmed;
    out.automation = s.automation;
    out.ring = DigiEnc::ringMask(s.ring);
    out.ringMode = (s.ring >> 4) & 3;
    out.meter = s.meter;
    for (size_t side = 0; side < 2; ++side)
      out.segments[side] = std::popcount(unsigned(DigiEnc::meterMask(s.meter[side])));
    out.peak = std::popcount(unsigned(DigiEnc::meterMask(s.peak)));
    out.clip = now - s.lastClip < std::chrono::duration<double>(DeskView::kClipHold);
  }
  auto [top, bottom] = bridge.mainDisplayText();
  view.display = {top, bottom};
  view.counter = bridge.counterText();
  // The automation mode keys as Pro Tools lit them; trim may be lit beside another.
  static constexpr std::pair<HUISwitch, const char*> kModes[] = {
      {HUISwitches::autoOff, "off"},     {HUISwitches::autoRead, "read"},   {HUISwitches::autoTouch, "touch"},
      {HUISwitches::autoLatch, "latch"}, {HUISwitches::autoWrite, "write"}, {HUISwitches::autoTrim, "trim"}};
  for (const auto& [sw, word] : kModes)
    if (bridge.sectionLED(sw).value_or(false))
      view.automation += (view.automation.empty() ? "" : " ") + std::string(word);
  view.extraUnits = std::string(extraUnitModeName(bridge.settings().extraUnits));
  for (const auto& point : bridge.taper().points)
    if (point.size() >= 2) view.taper.emplace_back(int(point[0]), point[1]);
  return view;
}

// The names of this computer's Ethernet interfaces, as --interfaces lists them.
std::vector<std::string> interfaceNames() {
  std::vector<std::string> names;
  for (const auto& i : ethernetInterfaces(false)) names.push_back(i.name);
  return names;
}

// A snapshot tool's result in words, for the page.
std::string savedWords(const json& r) {
  return "Saved the snapshot \"" + r.value("snapshot", "") + "\" (" + std::to_string(r.value("faders", 0)) +
         " faders).";
}

// The track names of the result's list `key`, "Vox, Bass"; empty when there are none.
std::string namesText(const json& r, const char* key) {
  std::string out;
  for (const auto& n : r.value(key, json::array()))
    if (n.is_string()) out += (out.empty() ? "" : ", ") + n.get<std::string>();
  return out;
}

std::string recalledWords(const json& r) {
  const std::string moved = namesText(r, "moved"), missing = namesText(r, "not_on_desk");
  std::string out = "Recalled \"" + r.value("snapshot", "") + "\" (saved " + r.value("saved", "") +
                    "): " + (moved.empty() ? "every fader was already there." : "moved " + moved + ".");
  if (!missing.empty()) out += " Not on the desk now: " + missing + ".";
  return out;
}

std::string comparedWords(const json& r) {
  const json changed = r.value("changed", json::array());
  if (changed.empty()) return "The desk's faders are as \"" + r.value("snapshot", "") + "\" has them.";
  std::string out = "Since \"" + r.value("snapshot", "") + "\": ";
  bool first = true;
  for (const auto& c : changed) {
    char text[160];
    std::snprintf(text, sizeof text, "%s%s was %.1f dB, is %.1f dB", first ? "" : "; ", c.value("track", "").c_str(),
                  c.value("was_db", 0.0), c.value("now_db", 0.0));
    out += text;
    first = false;
  }
  return out + ".";
}

}  // namespace

json AppCore::webStatus() const {
  json doc = sharedStatus();
  doc["version"] = VANTLOW_VERSION;
  doc["settings"] = pageView(config_);
  doc["settings_form"] = pageForm();
  doc["restartable"] = bool(onRestart);
  json warnings = json::array();
  for (const auto& line : Log::recent())
    if (line.size() > 13 && line.compare(13, Log::kWarnMark.size(), Log::kWarnMark) == 0 && warnings.size() < 20)
      warnings.push_back(line.substr(0, 12) + " " + line.substr(13 + Log::kWarnMark.size()));
  doc["warnings"] = std::move(warnings);
  if (desk_) {
    json units = json::array();
    for (const auto& u : units_)
      units.push_back(
          {{"unit", u.label},
           {"mac", u.mac},
           {"state", std::string(unitStateText(u.state))},
           {"faders", u.faders ? json{{"first", u.faders->first}, {"last", u.faders->last}} : json(nullptr)}});
    doc["desk_unit_details"] = std::move(units);
  }
  std::vector<std::string> heardOn;
  for (const auto& u : units_) heardOn.push_back(u.iface);
  doc["ethernet_interfaces"] = deskInterfaceChoices(ethernetInterfaces(false), ethernetInterfaces(true), heardOn);
  json offers = json::array();
  for (const auto& o : pairOffers())
    offers.push_back({{"host", o.host}, {"text", o.menuText}, {"sessions", o.pair.size()}});
  doc["pair_offers"] = std::move(offers);
  if (net_) doc["partners"] = partnersView(sessions_, doc.contains("network_midi") ? doc["network_midi"] : json());
  return doc;
}

WebAnswer AppCore::changeSettings(const json& change) {
  if (!change.is_object()) return {400, {{"error", "The settings must be a JSON object."}}};
  json file = json::parse(config_.encode());
  auto problems = mergePageChange(change, file);
  SettingsCheck check;
  if (problems.empty()) {
    const PageChange page{config_, interfaceNames()};
    check = checkSettings(file.dump(), &page);
    problems = std::move(check.problems);
  }
  if (!problems.empty() || !check.settings)
    return {400, {{"error", "The settings were not changed."}, {"problems", problems}}};
  const Config before = config_;
  config_ = std::move(*check.settings);
  config_.save();
  Log::info("Settings: changed from the page.");
  const SettingsChange changed = changedParts(before, config_);
  putInForce(before, changed.parts);

  json answer = {{"ok", true}};
  if (!changed.atRestart.empty()) {
    std::string what;
    for (const auto& r : changed.atRestart) what += (what.empty() ? "" : ", ") + r;
    answer["restartNeeded"] =
        "A restart puts in force: " + what + "." + (onRestart ? "" : " Quit Vantlow and start it again.");
  }
  if (onChange) onChange();
  return {200, answer};
}

void AppCore::putInForce(const Config& before, Applies parts) {
  if (has(parts, Applies::netmidi) && net_) {
    if (config_.networkMidi.invite != before.networkMidi.invite) net_->setInvites(config_.networkMidi.invite);
    net_->setAllowed(config_.networkMidi);
  }
  if (has(parts, Applies::web) && web_) web_->setAccess(config_.networkMidi);
  if (has(parts, Applies::bridge) && desk_ && bridge_) {
    desk_->queue().post([bridge = bridge_, next = BridgeSettings::of(config_, *taper_)]() mutable {
      bridge->setSettings(std::move(next));
    });
  }
}

void AppCore::act(const json& request, std::function<void(WebAnswer)> reply) {
  const std::string action = request.is_object() && request.contains("action") && request["action"].is_string()
                                 ? request["action"].get<std::string>()
                                 : std::string();
  if (action == "restart") {
    if (!onRestart) return reply({409, {{"error", "Quit Vantlow and start it again to restart it."}}});
    Log::info("Restarting, as asked from the page.");
    reply({200, {{"message", "Restarting; the page comes back in a few seconds."}}});
    // The answer leaves first.
    post_([restart = onRestart] { restart(); });
    return;
  }
  using Words = std::function<std::string(const json&)>;
  static const std::map<std::string, std::pair<std::string, Words>> kTools = {
      {"snapshot-save", {"snapshot_save", savedWords}},
      {"snapshot-recall", {"snapshot_recall", recalledWords}},
      {"snapshot-compare", {"snapshot_compare", comparedWords}},
      {"snapshot-list", {"snapshot_list", [](const json&) { return std::string(); }}},
  };
  if (auto tool = kTools.find(action); tool != kTools.end()) {
    json args = json::object();
    if (request.contains("name") && request["name"].is_string()) args["name"] = request["name"];
    return runTool(tool->second.first, std::move(args), tool->second.second, std::move(reply));
  }
  if (action == "pair") return reply(pairWith(JsonField::text(request, "host").value_or("")));
  if (action == "unpair") return reply(unpair());
  if (action == "button-map") return reply({200, {{"map", ButtonMapPage::view(buttons_)}}});
  if (action == "button-map-save")
    return reply(saveButtonMap(request.contains("change") ? request["change"] : json::object()));
  if (action == "button-last") {
    if (!desk_ || !bridge_) return reply({409, {{"error", "The bridge is not running."}}});
    desk_->queue().post([bridge = bridge_, reply = std::move(reply)] {
      const auto press = bridge->lastSectionPress();
      reply({200,
             {{"press", press ? json{{"deskButton", press->button}, {"deskZone", press->zone}, {"count", press->count}}
                              : json(nullptr)}}});
    });
    return;
  }
  if (action == "scripting-trust") {
    if (!tunnel_) return reply({409, {{"error", "Vantlow reaches Pro Tools on its own computer."}}});
    const auto& s = config_.scripting;
    if (!tunnel_->status().hostKeyRefused)
      return reply({409, {{"error", "The host key of " + s.host + " is not refused; there is nothing to accept."}}});
    auto forgot = SSHKey::forget(Paths::support(), s.host, s.port);
    if (!forgot) return reply({500, {{"error", forgot.error()}}});
    Log::info("Pro Tools scripting: the pinned host key of " + s.host + " is forgotten, as asked from the page.");
    tunnel_->retryNow();
    return reply({200,
                  {{"message", "Vantlow pins the key " + s.host +
                                   " shows now; compare it with the one shown on that computer."}}});
  }
  reply({400, {{"error", "Unknown action \"" + action + "\"."}}});
}

void AppCore::runTool(std::string tool, json args, std::function<std::string(const json&)> words,
                      std::function<void(WebAnswer)> reply) {
  if (!commands_) return reply({409, {{"error", "The bridge is not running."}}});
  boost::asio::co_spawn(
      workers_,
      [commands = commands_, tool = std::move(tool), args = std::move(args), words = std::move(words),
       reply = std::move(reply)]() -> boost::asio::awaitable<void> {
        json result = co_await commands->run(tool, args);
        const bool ok = result.value("ok", false);
        json body = {{"result", result}};
        if (ok)
          body["message"] = words(result);
        else
          body["error"] = result.value("error", "The " + tool + " tool failed.");
        reply({ok ? 200 : 400, std::move(body)});
      },
      boost::asio::detached);
}

WebAnswer AppCore::pairWith(const std::string& host) {
  if (!net_) return {409, {{"error", "Network MIDI is off (the setting networkMidi.enabled)."}}};
  for (const auto& offer : pairOffers()) {
    if (offer.host != host) continue;
    pair(offer);
    return {200,
            {{"message", "Saved; in force now: our sessions invite " + host + "'s " +
                             std::to_string(offer.pair.size()) + " sessions."}}};
  }
  return {404, {{"error", "No sessions of " + host + " to pair with are seen on the network now."}}};
}

WebAnswer AppCore::unpair() {
  if (!net_) return {409, {{"error", "Network MIDI is off (the setting networkMidi.enabled)."}}};
  if (config_.networkMidi.pair.empty()) return {409, {{"error", "No session is paired."}}};
  config_.networkMidi.pair.clear();
  config_.save();
  net_->setPairing({});
  Log::info("Network MIDI: unpaired, as asked from the page (the setting networkMidi.pair is written).");
  if (onChange) onChange();
  return {200, {{"message", "Saved; in force now: no session is paired."}}};
}

WebAnswer AppCore::saveButtonMap(const json& change) {
  if (!desk_ || !bridge_) return {409, {{"error", "The bridge is not running."}}};
  auto rows = ButtonMapPage::apply(buttons_, change);
  if (!rows) return {400, {{"error", rows.error()}}};
  if (auto saved = ButtonMap::save(Paths::support(), *rows); !saved)
    return {500, {{"error", "The button map was not saved: " + saved.error()}}};
  buttons_ = std::move(*rows);
  // As new settings reach the bridge: its rows are the desk queue's.
  desk_->queue().post([bridge = bridge_, next = buttons_]() mutable { bridge->setButtonMap(std::move(next)); });
  Log::info("Button map: saved from the page.");
  return {200, {{"message", "Saved; in force now."}, {"map", ButtonMapPage::view(buttons_)}}};
}

void AppCore::serveWeb() {
  if (!config_.web.enabled) return;
  std::vector<std::string> names = ownHostNames();
  std::vector<std::string> addresses;
  for (const auto& a : ownAddresses()) addresses.push_back(a.to_string());
  auto certificate = WebCertificate::loadOrMake(Paths::support(), names, addresses);
  if (!certificate) {
    Log::warn("Web page: " + certificate.error() + "; the page is off.");
    return;
  }
  WebServer::Options options;
  options.port = uint16_t(config_.web.port);
  options.access = config_.networkMidi;
  options.certificate = std::move(*certificate);
  options.folder = Paths::support();
  WebServer::Hooks hooks;
  auto weak = weak_from_this();
  hooks.status = [weak, post = post_](WebServer::Reply<json> reply) {
    post([weak, reply = std::move(reply)] {
      auto self = weak.lock();
      reply(self ? self->webStatus() : json::object());
    });
  };
  hooks.owner = [weak, post = post_](WebServer::Reply<json> reply) {
    post([weak, reply = std::move(reply)] {
      auto self = weak.lock();
      reply(self ? self->ownerStatus() : json::object());
    });
  };
  hooks.desk = [desk = desk_, bridge = bridge_](WebServer::Reply<DeskView> reply) {
    if (!desk || !bridge) return reply(DeskView{});
    desk->queue().post([desk, bridge, reply = std::move(reply)] { reply(deskView(*desk, *bridge)); });
  };
  hooks.logLines = [] { return Log::recent(); };
  hooks.logFile = [] { return newestLog(); };
  hooks.settings = [weak, post = post_](json change, WebServer::Reply<WebAnswer> reply) {
    post([weak, change = std::move(change), reply = std::move(reply)] {
      auto self = weak.lock();
      reply(self ? self->changeSettings(change) : WebAnswer{503, {{"error", "Vantlow is stopping."}}});
    });
  };
  hooks.action = [weak, post = post_](json request, WebServer::Reply<WebAnswer> reply) {
    post([weak, request = std::move(request), reply = std::move(reply)] {
      if (auto self = weak.lock())
        self->act(request, reply);
      else
        reply({503, {{"error", "Vantlow is stopping."}}});
    });
  };
  auto server = WebServer::start(std::move(options), std::move(hooks));
  if (!server) {
    Log::warn("Web page: " + server.error() + "; the page is off (the setting web.port moves it).");
    return;
  }
  web_ = std::move(*server);
  std::string host = names.size() > 1 ? names[1] : names[0];
  webMdns_ = std::make_unique<MdnsPublisher>(std::vector<MdnsService>{{"Vantlow on " + host, web_->port()}},
                                             MdnsPublisher::kReclaimEvery, "_https._tcp", "Web page");
  webMdns_->start();
}
