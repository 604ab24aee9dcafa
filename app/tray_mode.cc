#include "app/tray_mode.h"

#include "app/app_delegate.h"
#include "app/stop_signal.h"
#include "core/log.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <memory>

void runTray(int argc, char** argv) {
  // Before any part starts, so no signal finds the default action (the end, with no goodbye).
  auto stopSignals = StopSignal::install();
  if (!stopSignals) Log::warn(stopSignals.error());

  // A machine without a display still bridges: Qt draws nowhere and there is no tray.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland) && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  QApplication::setApplicationName("Vantlow");
  // The tray icon is the whole interface: closing a window never ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  auto delegate = std::make_shared<AppDelegate>();
  std::unique_ptr<QSocketNotifier> signalWatch;
  if (stopSignals) {
    signalWatch = std::make_unique<QSocketNotifier>(*stopSignals, QSocketNotifier::Read);
    QObject::connect(signalWatch.get(), &QSocketNotifier::activated, [&delegate] {
      if (auto sig = StopSignal::take()) delegate->requestStop(*sig);
    });
  }
  QTimer::singleShot(0, [&delegate] { delegate->applicationDidFinishLaunching(); });
  app.exec();
  delegate->stop();
  Log::info("Vantlow stopped (" + delegate->stopReason() + ").");
  Log::flush();
  // The parts are not taken down one by one: the desk's queue, the MIDI system's threads and
  // the worker pool may still hold work for each other, and none of it matters any more.
  std::_Exit(0);
}
