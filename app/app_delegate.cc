#include "app/app_delegate.h"

#include "app/tray_view.h"
#include "bridge/bridge.h"
#include "core/log.h"
#include "core/paths.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "hui/hui_port.h"
#include "hui/rtmidi_backend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

AppDelegate::AppDelegate() : config_(Config::load()), midi_(std::make_unique<RtMidiBackend>()) {}

AppDelegate::~AppDelegate() = default;

// Any thread: `job` runs on the main thread's event loop.
void AppDelegate::runOnMain(std::function<void()> job) {
  QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

void AppDelegate::applicationDidFinishLaunching() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  if (TrayView::trayAvailable())
    view_ = std::make_unique<TrayView>([weak](MenuAction a) {
      if (auto self = weak.lock()) self->perform(a);
    });
  else
    Log::warn("This desktop has no system tray: the Vantlow menu is not shown. The bridge runs all the same.");

  Log::info("Vantlow starting. Data folder: " + Paths::support().string());

  auto bank = HUIBank::create(*midi_, 4);
  if (!bank) {
    problem_ = bank.error().description();
    Log::warn("Start-up: " + *problem_);
  } else {
    hui_ = std::make_unique<HUIBank>(std::move(*bank));
    transport_ = std::make_unique<BPFTransport>(config_.interface);
    desk_ = Desk::create(*transport_, config_, {});
    bridge_ = Bridge::create(*desk_, *hui_, config_);
    bridge_->onChange = [weak] {
      runOnMain([weak] {
        if (auto self = weak.lock()) self->rebuildMenu();
      });
    };
    if (auto started = desk_->start(); !started) {
      problem_ = started.error().description();
      Log::warn("Desk link: " + *problem_);
    }
  }

  QObject::connect(&refresh_, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->rebuildMenu();
  });
  refresh_.start(2000);
  rebuildMenu();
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
  if (hui_) {
    auto now = HUIPort::Clock::now();
    for (int i = 0; i < hui_->count(); ++i)
      if (hui_->port(i).connected(now)) ++state.huiPortsConnected;
  }
  return state;
}

void AppDelegate::rebuildMenu() {
  if (view_) view_->show(MenuModel::build(menuState()));
}

void AppDelegate::perform(MenuAction action) {
  switch (action) {
    case MenuAction::openFolder:
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Paths::support().string())));
      break;
    case MenuAction::quit:
      QApplication::quit();
      break;
    case MenuAction::none:
      break;
  }
}
