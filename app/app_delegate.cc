#include "app/app_delegate.h"

#include "app/autostart.h"
#include "app/menu_model.h"
#include "app/tray_host.h"
#include "app/tray_view.h"
#include "bridge/bridge.h"
#include "bridge/button_map.h"
#include "bridge/taper.h"
#include "cloud/cloud_link.h"
#include "commands/commands.h"
#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "hui/hui_port.h"
#include "hui/midi_backend.h"
#include "hui/system_midi.h"
#include "netmidi/mdns_browser.h"
#include "netmidi/mdns_publisher.h"
#include "netmidi/net_midi.h"
#include "ptsl/ptsl.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

// The current date and time in the user's short date and time styles.
std::string localDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::ostringstream out;
  try {
    out.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    out.imbue(std::locale::classic());  // an unknown locale: the classic one still gives both
  }
  out << std::put_time(&tm, "%x %X");
  return out.str();
}

}  // namespace

AppDelegate::AppDelegate()
    : config_(Config::load()), ptsl_(std::make_unique<PTSL>()), midi_(systemMidi()) {}

AppDelegate::~AppDelegate() = default;

// Any thread: `job` runs on the main thread's event loop.
void AppDelegate::runOnMain(std::function<void()> job) {
  QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

void AppDelegate::applicationDidFinishLaunching() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The icon shows as soon as there is a tray; the menu fills in as the parts come up.
  trayHost_ = std::make_unique<TrayHostWatch>(
      std::chrono::seconds(5),
      [weak](TrayHostWatch::Host host) {
        auto self = weak.lock();
        if (!self) return;
        if (self->trayMissing_) Log::info("A system tray appeared: the Vantlow menu is shown.");
        Log::info(host == TrayHostWatch::Host::statusNotifier ? "Tray icon: a StatusNotifierItem on the session bus."
                                                               : "Tray icon: embedded in the X11 system tray.");
        self->showTray();
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->trayMissing_ = true;
        Log::warn("This desktop has no system tray: the Vantlow menu is not shown. The bridge runs all the same.");
      });
  trayHost_->start();

  Log::info("Vantlow starting. Data folder: " + Paths::support().string());

  auto bank = createPorts();
  if (!bank) {
    problem_ = bank.error().description();
    Log::warn("Start-up: " + *problem_);
  } else {
    hui_ = std::make_unique<HUIBank>(std::move(*bank));
    transport_ = std::make_unique<BPFTransport>(config_.interface);
    desk_ = Desk::create(*transport_, config_, {});
    // The user's button map and fader curve are read here, once, so the desk queue never
    // waits on the disk for them.
    Bridge::Options bridgeOptions;
    bridgeOptions.buttons = ButtonMap::load(Paths::support());
    bridgeOptions.taper = Taper::load(Paths::support());
    bridge_ = Bridge::create(*desk_, *hui_, config_, std::move(bridgeOptions));
    commands_ = std::make_shared<Commands>(*desk_, *bridge_, *ptsl_, workers_.get_executor());
    if (net_) commands_->networkMidiReport = [net = net_] { return networkMidiReport(net->status()); };
    if (browser_) commands_->networkMidiSeen = [browser = browser_.get()] { return seenReport(browser->sessions()); };
    bridge_->onChange = [weak] {
      runOnMain([weak] {
        if (auto self = weak.lock()) self->rebuildMenu();
      });
    };
    bridge_->onButton = [commands = std::weak_ptr<Commands>(commands_)](const std::string& label) {
      if (auto c = commands.lock()) c->noteButton(label);
    };
    bridge_->onSnapshotButton = [weak] {
      runOnMain([weak] {
        if (auto self = weak.lock()) self->saveSnapshot("Desk snapshot ");
      });
    };
    if (auto started = desk_->start(); !started) {
      problem_ = started.error().description();
      Log::warn("Desk link: " + *problem_);
    }

    link_ = std::make_unique<CloudLink>(*commands_, config_, workers_.get_executor(), &AppDelegate::runOnMain);
    link_->onChange = [weak] {
      if (auto self = weak.lock()) self->rebuildMenu();
    };
    link_->start();

    if (config_.ptslEnabled) {
      // The first call registers with Pro Tools; its answer does not matter.
      boost::asio::co_spawn(
          workers_, [ptsl = ptsl_.get()]() -> boost::asio::awaitable<void> { (void)co_await ptsl->sessionName(); },
          boost::asio::detached);
    }
  }

  QObject::connect(&refresh_, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->rebuildMenu();
  });
  refresh_.start(2000);
  rebuildMenu();
}

std::expected<HUIBank, HUIError> AppDelegate::createPorts() {
  std::vector<std::unique_ptr<MidiClient>> clients;
  auto local = midi_->createClient("Vantlow");
  if (local) clients.push_back(std::move(*local));
  if (config_.networkMidi.enabled) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    NetMidi::Options options;
    options.settings = config_.networkMidi;
    // Who may connect NetMidi works out itself, from the settings and the interfaces as they change.
    options.onChange = [weak] {
      runOnMain([weak] {
        if (auto self = weak.lock()) self->rebuildMenu();
      });
    };
    auto net = NetMidi::start(std::move(options));
    if (net) {
      net_ = net->get();
      clients.push_back(std::move(*net));
      std::vector<MdnsService> services;
      for (int k = 0; k < 4; ++k)
        services.push_back({"Vantlow " + std::to_string(k + 1), uint16_t(config_.networkMidi.firstPort + 2 * k)});
      mdns_ = std::make_unique<MdnsPublisher>(std::move(services));
      // mdns_ goes before hui_, which owns the sessions: its thread never outlives them.
      mdns_->onChange = [net = net_, mdns = mdns_.get()] { net->setPublishedNames(mdns->names()); };
      mdns_->start();
      browser_ = std::make_unique<MdnsBrowser>("Vantlow ");
      browser_->onChange = [weak, net = net_, browser = browser_.get()] {
        net->setSeen(browser->sessions());
        runOnMain([weak] {
          if (auto self = weak.lock()) self->rebuildMenu();
        });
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
  return HUIBank::create(std::move(clients), 4);
}

MenuState AppDelegate::menuState() const {
  MenuState state;
  state.problem = problem_;
  state.extraUnits = config_.extraUnits;
  if (desk_) {
    state.units = desk_->queue().sync([desk = desk_.get()] {
      std::vector<MenuState::Unit> units;
      for (const DeskUnit* u : desk->ordered()) units.push_back({u->label(), u->state});
      return units;
    });
  }
  state.scriptingConnected = ptsl_->connected();
  state.voiceLinkOnline = link_ && link_->connected();
  state.linkCode = config_.linkCode();
  state.startAtLogin = Autostart::enabled();
  if (hui_) {
    auto now = HUIPort::Clock::now();
    for (int i = 0; i < hui_->count(); ++i)
      if (hui_->port(i).connected(now)) ++state.huiPortsConnected;
  }
  if (net_)
    for (const auto& session : net_->status()) state.networkSessions.push_back(networkSessionLine(session));
  if (browser_) state.seen = seenLine(browser_->sessions());
  for (const auto& offer : pairOffers_)
    state.pairOffers.push_back({offer.menuText, offer.pair == config_.networkMidi.pair});
  return state;
}

void AppDelegate::showTray() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  view_ = std::make_unique<TrayView>([weak](const MenuItem& item) {
    if (auto self = weak.lock()) self->perform(item);
  });
  rebuildMenu();
}

void AppDelegate::rebuildMenu() {
  pairOffers_ = browser_ ? suggestPairing(browser_->sessions()) : std::vector<PairingSuggestion>{};
  if (view_) view_->show(MenuModel::build(menuState()));
}

void AppDelegate::perform(const MenuItem& item) {
  switch (item.action) {
    case MenuAction::openWeb:
      if (auto page = phoneAppPage(config_.cloudURL)) QDesktopServices::openUrl(QUrl(QString::fromStdString(*page)));
      break;
    case MenuAction::snapshot:
      saveSnapshot("Menu snapshot ");
      break;
    case MenuAction::openFolder:
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Paths::support().string())));
      break;
    case MenuAction::startAtLogin:
      toggleStartAtLogin();
      break;
    case MenuAction::pairWith:
      pair(size_t(item.argument));
      break;
    case MenuAction::quit:
      requestStop("Quit");
      break;
    case MenuAction::none:
      break;
  }
}

void AppDelegate::pair(size_t which) {
  if (which >= pairOffers_.size() || !net_) return;
  const PairingSuggestion offer = pairOffers_[which];
  config_.networkMidi.pair = offer.pair;
  config_.save();
  net_->setPairing(offer.pair);
  Log::info("Network MIDI: paired with " + offer.host + " (the setting networkMidi.pair is written).");
  rebuildMenu();
}

void AppDelegate::requestStop(std::string reason) {
  stopReason_ = std::move(reason);
  QApplication::quit();
}

void AppDelegate::stop() {
  refresh_.stop();
  if (net_) net_->close();
}

void AppDelegate::toggleStartAtLogin() {
  const bool on = !Autostart::enabled();
  const auto program = Autostart::installedProgram();
  auto done = on ? Autostart::enable(program) : Autostart::disable();
  if (!done)
    Log::warn("Start at login: " + done.error());
  else
    Log::info(on ? "Start at login: on (" + Autostart::entryPath().string() + " starts " + program.string() + ")."
                 : "Start at login: off (" + Autostart::entryPath().string() + " removed).");
  rebuildMenu();
}

void AppDelegate::saveSnapshot(const std::string& prefix) {
  // Before start-up completed, or after the HUI ports failed, there is nothing to save.
  if (!commands_) return;
  boost::asio::co_spawn(
      workers_,
      [commands = commands_, name = prefix + localDateTime()]() -> boost::asio::awaitable<void> {
        (void)co_await commands->saveSnapshot(name);
      },
      boost::asio::detached);
}
