#include "app/app_core.h"

#include "app/menu_model.h"
#include "app/status_server.h"
#include "app/status_socket.h"
#include "bridge/bridge.h"
#include "bridge/button_map.h"
#include "bridge/taper.h"
#include "cloud/cloud_link.h"
#include "commands/commands.h"
#include "core/config.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/paths.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "hui/hui_port.h"
#include "hui/hui_shape.h"
#include "hui/midi_backend.h"
#include "hui/system_midi.h"
#include "netmidi/mdns_browser.h"
#include "netmidi/mdns_publisher.h"
#include "netmidi/net_midi.h"
#include "netmidi/pairing.h"
#include "netmidi/seen_session.h"
#include "ptsl/ptsl.h"
#include "ptsl/ssh_tunnel.h"
#include "web/host_check.h"
#include "web/web_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

AppCore::AppCore(Post post) : AppCore(std::move(post), Config::load()) {}

AppCore::AppCore(Post post, Config config)
    : post_(std::move(post)), config_(std::move(config)), ptsl_(std::make_unique<PTSL>()), midi_(systemMidi()) {}

AppCore::~AppCore() = default;

AppCore::UnitSeen AppCore::unitSeen(const DeskUnit& unit, const Bridge& bridge) {
  // The faders are the slots the bridge gives the unit's strips, not its place in line: a
  // Control|24 first carries 1-24.
  const auto slots = bridge.proToolsSlots(unit);
  const int reaching = slots ? slots->last - slots->first + 1 : 0;
  return {unit.label(),
          macString(unit.mac),
          unit.iface,
          unit.state,
          slots ? std::optional(MenuState::Unit::Faders{slots->first + 1, slots->last + 1}) : std::nullopt,
          unit.traits().strips - reaching};
}

std::function<void()> AppCore::pushUnits() {
  // Called on the desk queue for every change the bridge shows (names on the strips among
  // them); main hears only of the units'.
  return [weak = weak_from_this(), post = post_, deskHeld = std::weak_ptr<Desk>(desk_),
          bridgeHeld = std::weak_ptr<Bridge>(bridge_), last = std::vector<UnitSeen>{}]() mutable {
    auto desk = deskHeld.lock();
    auto bridge = bridgeHeld.lock();
    if (!desk || !bridge) return;
    std::vector<UnitSeen> units;
    for (const DeskUnit* u : desk->ordered()) units.push_back(unitSeen(*u, *bridge));
    if (units == last) return;
    last = units;
    post([weak, units = std::move(units)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->units_ = std::move(units);
      if (self->onChange) self->onChange();
    });
  };
}

std::function<void()> AppCore::changed() {
  return [weak = weak_from_this(), post = post_] {
    post([weak] {
      if (auto self = weak.lock(); self && self->onChange) self->onChange();
    });
  };
}

void AppCore::start() {
  Log::info("Vantlow starting. Data folder: " + Paths::support().string());
  serveStatus();

  auto bank = createPorts();
  if (!bank) {
    problem_ = bank.error().description();
    Log::warn("Start-up: " + *problem_);
    serveWeb();
    return;
  }
  hui_ = std::make_unique<HUIBank>(std::move(*bank));
  transport_ = std::make_unique<BPFTransport>(config_.interface);
  desk_ = Desk::create(*transport_, config_, {});
  // The user's button map and fader curve are read here, once, so the desk queue never waits
  // on the disk for them.
  Bridge::Options bridgeOptions;
  buttons_ = ButtonMap::load(Paths::support());
  bridgeOptions.buttons = buttons_;
  taper_ = std::make_shared<const Taper>(Taper::load(Paths::support()));
  bridgeOptions.taper = *taper_;
  bridge_ = Bridge::create(*desk_, *hui_, config_, std::move(bridgeOptions));
  if (!config_.scripting.host.empty()) {
    // Pro Tools elsewhere: its scripting port comes to a socket beside the status socket, in
    // the runtime folder (the service's /run/vantlow, the tray's $XDG_RUNTIME_DIR/vantlow).
    const auto runtime = (statusSocket.empty() ? userStatusSocket(Paths::support()) : statusSocket).parent_path();
    SSHTunnel::Options tunnel;
    tunnel.host = config_.scripting.host;
    tunnel.user = config_.scripting.user;
    tunnel.port = config_.scripting.port;
    tunnel.dataFolder = Paths::support();
    tunnel.socket = runtime / "pro-tools.sock";
    // Each time the tunnel comes up the client registers at once, as at start, so the status
    // says whether Pro Tools answers there.
    tunnel.onChange = [weak = weak_from_this(), post = post_] {
      post([weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool up = self->tunnel_ && self->tunnel_->status().connected;
        if (up && !self->tunnelWasUp_ && self->config_.ptslEnabled)
          boost::asio::co_spawn(
              self->workers_,
              [ptsl = self->ptsl_.get()]() -> boost::asio::awaitable<void> { (void)co_await ptsl->sessionName(); },
              boost::asio::detached);
        self->tunnelWasUp_ = up;
        if (self->onChange) self->onChange();
      });
    };
    tunnel_ = SSHTunnel::start(std::move(tunnel));
    ptsl_ = std::make_unique<PTSL>(tunnel_->endpoint());
  }
  commands_ = std::make_shared<Commands>(*desk_, *bridge_, *ptsl_, workers_.get_executor());
  if (net_) commands_->networkMidiReport = [net = net_] { return networkMidiReport(net->status()); };
  if (browser_) commands_->networkMidiSeen = [browser = browser_.get()] { return seenReport(browser->sessions()); };
  unitsPush_ = std::make_shared<std::function<void()>>(pushUnits());
  bridge_->onChange = [push = unitsPush_] { (*push)(); };
  bridge_->onButton = [commands = std::weak_ptr<Commands>(commands_)](const std::string& label) {
    if (auto c = commands.lock()) c->noteButton(label);
  };
  bridge_->onSnapshotButton = [weak = weak_from_this(), post = post_] {
    post([weak] {
      if (auto self = weak.lock()) self->saveSnapshot("Desk snapshot ");
    });
  };
  if (auto started = desk_->start(); !started) {
    problem_ = started.error().description();
    deskFailed_ = true;
    Log::warn("Desk link: " + *problem_);
  } else if (auto missing = missingInterface()) {
    Log::warn("Desk link: " + *missing);
  }

  link_ = std::make_unique<CloudLink>(*commands_, config_, workers_.get_executor(), post_);
  link_->onChange = [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->onChange) self->onChange();
  };
  link_->start();

  if (config_.ptslEnabled) {
    // The first call registers with Pro Tools; its answer does not matter.
    boost::asio::co_spawn(
        workers_, [ptsl = ptsl_.get()]() -> boost::asio::awaitable<void> { (void)co_await ptsl->sessionName(); },
        boost::asio::detached);
  }
  serveWeb();
}

std::expected<HUIBank, HUIError> AppCore::createPorts() {
  std::vector<std::unique_ptr<MidiClient>> clients;
  auto local = midi_->createClient("Vantlow");
  if (local) {
    localClient_ = local->get();
    clients.push_back(std::move(*local));
    localMidi_ = std::string(systemMidiName());
  }
  if (config_.networkMidi.enabled) {
    NetMidi::Options options;
    options.settings = config_.networkMidi;
    // Who may connect NetMidi works out itself, from the settings and the interfaces as they change.
    // A change of participants reaches main with the sessions' new status (onStatus).
    options.onStatus = [weak = weak_from_this(), post = post_](std::vector<NetMidi::SessionStatus> sessions) {
      post([weak, sessions = std::move(sessions)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const auto connectedPeers = [](const std::vector<NetMidi::SessionStatus>& list) {
          int n = 0;
          for (const auto& session : list)
            for (const auto& peer : session.peers) n += peer.connected ? 1 : 0;
          return n;
        };
        // A computer that opens a session has woken or come back: the Pro Tools computer
        // usually is that one, so the tunnel tries at once instead of at the end of its wait.
        if (self->tunnel_ && connectedPeers(sessions) > connectedPeers(self->sessions_) &&
            !self->tunnel_->status().connected)
          self->tunnel_->retryNow();
        self->sessions_ = std::move(sessions);
        if (self->onChange) self->onChange();
      });
    };
    auto net = NetMidi::start(std::move(options));
    if (net) {
      net_ = net->get();
      clients.push_back(std::move(*net));
      std::vector<MdnsService> services;
      for (int k = 0; k < HUIShape::ports; ++k)
        services.push_back({"Vantlow " + std::to_string(k + 1), uint16_t(config_.networkMidi.firstPort + 2 * k)});
      mdns_ = std::make_unique<MdnsPublisher>(std::move(services));
      // mdns_ and browser_ go before hui_, which owns the sessions: their threads never outlive
      // them.
      mdns_->onChange = [net = net_, mdns = mdns_.get()] { net->setPublishedNames(mdns->names()); };
      mdns_->start();
      browser_ = std::make_unique<MdnsBrowser>("Vantlow ");
      browser_->onChange = [net = net_, browser = browser_.get(), changed = changed()] {
        net->setSeen(browser->sessions());
        changed();
      };
      browser_->start();
    } else {
      Log::warn(net.error().description());
    }
  }
  if (!local) {
    // Without a local MIDI system, network MIDI alone carries the ports: a computer beside the
    // desk needs neither a sound card nor a JACK server.
    if (clients.empty()) return std::unexpected(local.error());
    Log::info("No local MIDI system (" + local.error().description() + "); the HUI ports are on network MIDI only.");
  }
  return HUIBank::create(std::move(clients), HUIShape::ports);
}

std::optional<std::string> AppCore::missingInterface() const {
  if (!config_.interface || !transport_ || deskFailed_ || !transport_->openInterfaces().empty()) return std::nullopt;
  return "No Ethernet interface found. The desk's interface " + *config_.interface +
         " (the setting interface) is not on this computer; Vantlow keeps looking for it.";
}

MenuState AppCore::status() const {
  MenuState state;
  state.problem = problem_ ? problem_ : missingInterface();
  state.extraUnits = config_.extraUnits;
  for (const auto& u : units_) state.units.push_back({u.label, u.state, u.faders, u.extraStrips});
  if (unitsPush_) desk_->queue().post([push = unitsPush_] { (*push)(); });
  state.scriptingConnected = ptsl_->connected();
  if (tunnel_) {
    const auto t = tunnel_->status();
    state.tunnel = MenuState::Tunnel{t.sentence, std::nullopt, t.connected};
    if (t.hostKey) state.tunnel->hostKey = t.hostKey->sha256 + " (" + t.hostKey->kind + ")";
  }
  state.voiceLinkOnline = link_ && link_->connected();
  state.linkCode = config_.linkCode();
  if (hui_) state.localMidi = localMidi_;
  if (hui_ && localClient_) {
    if (const auto b = localClient_->outputBacklog())
      state.localMidiBacklog = MenuState::MidiBacklog{b->waiting, b->delayed, b->dropped};
  }
  if (hui_) {
    auto now = HUIPort::Clock::now();
    for (int i = 0; i < hui_->count(); ++i)
      if (hui_->port(i).connected(now)) ++state.huiPortsConnected;
  }
  for (const auto& session : sessions_) state.networkSessions.push_back(networkSessionLine(session));
  if (browser_) state.seen = seenLine(browser_->sessions());
  return state;
}

nlohmann::json AppCore::sharedStatus() const {
  nlohmann::json doc = statusDocument(status());
  if (net_) doc["network_midi"] = networkMidiReport(sessions_);
  if (browser_) doc["seen_on_network"] = seenReport(browser_->sessions());
  return doc;
}

nlohmann::json AppCore::statusReport() const {
  nlohmann::json doc = sharedStatus();
  if (web_) {
    const auto names = ownHostNames();
    const std::string url =
        "https://" + (names.size() > 1 ? names[1] : names[0]) + ":" + std::to_string(web_->port()) + "/";
    doc["web"] = {{"url", url}, {"fingerprint", web_->fingerprint()}};
    doc["lines"].push_back("Web page: " + url + " (certificate SHA-256 " + web_->fingerprint() + ")");
    if (auto code = web_->setupCode()) {
      doc["web"]["setup_code"] = *code;
      doc["lines"].push_back("Web page setup code (sets the first password): " + *code);
    }
  }
  const auto owner = ownerStatus();
  doc["link_code"] = owner["link_code"];
  doc["lines"].push_back("Link code for the phone app: " + owner["link_code"].get<std::string>());
  if (owner.contains("scripting_key")) {
    doc["scripting_key"] = owner["scripting_key"];
    const auto& line = owner["scripting_key"]["line"];
    if (line.is_string() && !line.get<std::string>().empty())
      doc["lines"].push_back("Add this line to ~/.ssh/authorized_keys on " + config_.scripting.host + ": " +
                             line.get<std::string>());
  }
  return doc;
}

nlohmann::json AppCore::ownerStatus() const {
  nlohmann::json doc = {{"link_code", config_.linkCode()}};
  if (tunnel_) {
    const auto t = tunnel_->status();
    doc["scripting_key"] = {{"line", t.keyLine},
                            {"host", config_.scripting.host},
                            {"port", config_.scripting.port},
                            {"data_folder", Paths::support().string()},
                            {"host_key_refused", t.hostKeyRefused}};
  }
  return doc;
}

void AppCore::serveStatus() {
  const auto socket = statusSocket.empty() ? userStatusSocket(Paths::support()) : statusSocket;
  auto report = [weak = weak_from_this(), post = post_](StatusServer::Reply reply) {
    post([weak, reply = std::move(reply)] {
      if (auto self = weak.lock())
        reply(self->statusReport().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    });
  };
  auto server = StatusServer::start(socket, statusGroupReads, std::move(report));
  if (!server) {
    Log::warn(server.error() + "; `vantlow status` will not find this program.");
    return;
  }
  statusServer_ = std::move(*server);
  Log::info("Status: " + socket.string());
}

std::vector<PairingSuggestion> AppCore::pairOffers() const {
  return browser_ ? suggestPairing(browser_->sessions()) : std::vector<PairingSuggestion>{};
}

void AppCore::pair(const PairingSuggestion& offer) {
  if (!net_) return;
  config_.networkMidi.pair = offer.pair;
  config_.save();
  net_->setPairing(offer.pair);
  Log::info("Network MIDI: paired with " + offer.host + " (the setting networkMidi.pair is written).");
  if (onChange) onChange();
}

void AppCore::saveSnapshot(const std::string& prefix) {
  // Before start-up completed, or after the HUI ports failed, there is nothing to save.
  if (!commands_) return;
  boost::asio::co_spawn(
      workers_,
      [commands = commands_, name = prefix + localDateTime(std::chrono::system_clock::now())]()
          -> boost::asio::awaitable<void> { (void)co_await commands->saveSnapshot(name); },
      boost::asio::detached);
}

void AppCore::heartbeat(std::function<void()> desk, std::function<void()> net) {
  if (desk_)
    desk_->queue().post(std::move(desk));
  else
    desk();
  if (net_)
    net_->heartbeat(std::move(net));
  else
    net();
}

void AppCore::stop() {
  if (net_) net_->close();
  // The forward ends with the program, its socket removed.
  tunnel_.reset();
}
