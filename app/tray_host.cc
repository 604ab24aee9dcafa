/*
 * Looks for a tray host by asking the StatusNotifierWatcher over D-Bus without blocking and, once
 * the wait is over, by looking for the owner of an X11 selection. start() sets up two triggers,
 * the watcher's registration on the bus and a repeating timer; both lead to askWatcher(), whose
 * reply updates watcherReady_ and runs check(). check() alone picks the host, and found() ends the
 * watch.
 */
#include "app/tray_host.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace {

const char* const kWatcherService = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayHostWatch::TrayHostWatch(std::chrono::milliseconds watcherWait, std::function<void(Host)> onFound,
                             std::function<void()> onNone)
    : watcherWait_(watcherWait),
      onFound_(std::move(onFound)),
      onNone_(std::move(onNone)) {}

// Defined here, where QDBusServiceWatcher is a complete type, as the unique_ptr to it needs.
TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::start() {
  const QString platform = QGuiApplication::platformName();
  x11_ = platform == "xcb";
  if (!x11_ && platform != "wayland") {
    done_ = true;
    if (onNone_) onNone_();
    return;
  }
  if (QDBusConnection bus = QDBusConnection::sessionBus(); bus.isConnected()) bus_ = bus;
  // Without a session bus no watcher can come: there is nothing to wait for.
  waitEnds_ = std::chrono::steady_clock::now() + (bus_ ? watcherWait_ : std::chrono::milliseconds(0));
  if (bus_) {
    serviceWatch_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, *bus_,
                                                          QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(serviceWatch_.get(), &QDBusServiceWatcher::serviceRegistered, &context_,
                     [this] { askWatcher(); });
  }
  QObject::connect(&poll_, &QTimer::timeout, &context_, [this] {
    askWatcher();
    check();
  });
  poll_.start(250);
  askWatcher();
  // Without a bus the wait is already over, so a callback can run before start() returns.
  check();
}

void TrayHostWatch::askWatcher() {
  // One question at a time: a reply may take up to 2000 ms while the timer ticks every 250.
  if (done_ || asking_ || !bus_) return;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString(kWatcherService) << QString("IsStatusNotifierHostRegistered");
  // Asking must not start a watcher of some desktop that is not running.
  get.setAutoStartService(false);
  asking_ = true;
  auto* call = new QDBusPendingCallWatcher(bus_->asyncCall(get, 2000), &context_);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* c) {
    QDBusPendingReply<QDBusVariant> reply = *c;
    c->deleteLater();
    asking_ = false;
    // An error, such as no watcher running or a timeout, counts as no host; the next tick asks
    // again.
    watcherReady_ = !reply.isError() && reply.value().variant().toBool();
    check();
  });
}

bool TrayHostWatch::x11TrayOwned() const {
  if (!x11_) return false;
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = native ? native->connection() : nullptr;
  if (!c) return false;
  // The tray of the screen Qt uses: the one DISPLAY names.
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    char* host = nullptr;
    int number = 0;
    // xcb_parse_display returns 0 on failure. A DISPLAY of ":0.1" gives screen 1, so the selection
    // is _NET_SYSTEM_TRAY_S1.
    if (xcb_parse_display(display, &host, &number, &screen) == 0) screen = 0;
    std::free(host);
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // The 1 is only_if_exists: a missing atom comes back as XCB_ATOM_NONE instead of being created.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
  if (!atom) return false;
  bool owned = false;
  if (atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }
  std::free(atom);
  return owned;
}

void TrayHostWatch::check() {
  if (done_) return;
  if (watcherReady_) return found(Host::statusNotifier);
  const bool waitOver = std::chrono::steady_clock::now() >= waitEnds_;
  if (!waitOver) return;
  if (x11TrayOwned()) return found(Host::xembed);
  if (!reportedNone_) {
    reportedNone_ = true;
    // From now on a host may come at any time or never: look less often.
    poll_.start(1000);
    if (onNone_) onNone_();
  }
}

void TrayHostWatch::found(Host host) {
  // Set before the callback, so a reply still in flight finds the watch over and reports nothing
  // more.
  done_ = true;
  poll_.stop();
  // The registration signal only sends a question and never leads here directly, so this does not
  // destroy the sender of a running signal.
  serviceWatch_.reset();
  if (onFound_) onFound_(host);
}
