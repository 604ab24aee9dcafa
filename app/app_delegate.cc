#include "app/app_delegate.h"

#include "app/app_core.h"
#include "app/autostart.h"
#include "app/menu_model.h"
#include "app/tray_host.h"
#include "app/tray_view.h"
#include "core/log.h"
#include "core/paths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

AppDelegate::AppDelegate() : core_(std::make_shared<AppCore>(&AppDelegate::runOnMain)) {}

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
        // Without any display (tray mode then runs Qt offscreen) there is no desktop to blame.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
          Log::warn("No display: the menu is not shown; the bridge runs all the same.");
        else
          Log::warn("This desktop has no system tray: the Vantlow menu is not shown. The bridge runs all the same.");
      });
  trayHost_->start();

  core_->onChange = [weak] {
    if (auto self = weak.lock()) self->rebuildMenu();
  };
  core_->start();

  QObject::connect(&refresh_, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->rebuildMenu();
  });
  refresh_.start(2000);
  rebuildMenu();
}

MenuState AppDelegate::menuState() const {
  MenuState state = core_->status();
  state.startAtLogin = Autostart::enabled();
  for (const auto& offer : pairOffers_)
    state.pairOffers.push_back({offer.menuText, offer.pair == core_->config().networkMidi.pair});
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
  pairOffers_ = core_->pairOffers();
  if (view_) view_->show(MenuModel::build(menuState()));
}

void AppDelegate::perform(const MenuItem& item) {
  switch (item.action) {
    case MenuAction::openWeb:
      if (auto page = phoneAppPage(core_->config().cloudURL))
        QDesktopServices::openUrl(QUrl(QString::fromStdString(*page)));
      break;
    case MenuAction::snapshot:
      core_->saveSnapshot("Menu snapshot ");
      break;
    case MenuAction::openFolder:
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Paths::support().string())));
      break;
    case MenuAction::startAtLogin:
      toggleStartAtLogin();
      break;
    case MenuAction::pairWith:
      if (size_t(item.argument) < pairOffers_.size()) core_->pair(pairOffers_[size_t(item.argument)]);
      break;
    case MenuAction::quit:
      requestStop("Quit");
      break;
    case MenuAction::none:
      break;
  }
}

void AppDelegate::requestStop(std::string reason) {
  stopReason_ = std::move(reason);
  QApplication::quit();
}

void AppDelegate::stop() {
  refresh_.stop();
  core_->stop();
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
