#pragma once
// Finds a place to show the tray icon before the icon is made.
//
// Qt chooses between a StatusNotifierItem (icon and menu exported on the session bus, shown by
// the panel that runs org.kde.StatusNotifierWatcher: KDE, Xfce, GNOME with its AppIndicator
// extension, ...) and the old X11 embedding once per process, the first time a QSystemTrayIcon
// is made or the tray is asked about, and never again. Started at login before the panel, a
// program would be embedded into nothing and never show. So nothing asks Qt about the tray
// until this watch has found a host:
//   - a watcher on the session bus with a host registered: a StatusNotifierItem, at once;
//   - an X11 tray (an owner of the _NET_SYSTEM_TRAY_S<screen> selection): embedding, once
//     `watcherWait` has passed without a watcher (at once when there is no session bus, as
//     none can come);
//   - neither when the wait is over: onNone, once, and the watch goes on; the first host that
//     turns up later is reported then.
// A StatusNotifierItem re-registers by itself with a watcher that restarts (Qt does that).
//
// Main thread; needs a QGuiApplication. On a platform without a tray of either kind
// (offscreen), start() calls onNone and the watch ends. onFound is called at most once, after
// which the watch is idle; neither callback may destroy the watch.

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

class TrayHostWatch {
 public:
  enum class Host { statusNotifier, xembed };

  TrayHostWatch(std::chrono::milliseconds watcherWait, std::function<void(Host)> onFound,
                std::function<void()> onNone);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  void start();

 private:
  void check();
  void askWatcher();
  bool x11TrayOwned() const;
  void found(Host host);

  std::chrono::milliseconds watcherWait_;
  std::function<void(Host)> onFound_;
  std::function<void()> onNone_;
  std::chrono::steady_clock::time_point waitEnds_;
  std::optional<QDBusConnection> bus_;  // the session bus, when it is reachable
  bool x11_ = false;
  bool asking_ = false;       // a question to the watcher is in flight
  bool watcherReady_ = false;  // its last answer: a host is registered
  bool reportedNone_ = false;
  bool done_ = false;
  QTimer poll_;
  QObject context_;  // receiver of the D-Bus replies; they are dropped with the watch
  std::unique_ptr<QDBusServiceWatcher> serviceWatch_;
};
