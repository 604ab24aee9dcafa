#include "app/tray_mode.h"

#include "app/app_delegate.h"
#include "core/log.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>

int runTray(int argc, char** argv) {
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
  QTimer::singleShot(0, [&delegate] { delegate->applicationDidFinishLaunching(); });
  app.exec();
  // There is no orderly shutdown of the parts: the process ends here, with the log written.
  Log::flush();
  std::_Exit(0);
}
