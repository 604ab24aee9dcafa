#pragma once
// The tray application: runs the bridge (AppCore) once the event loop has started, and keeps
// the tray menu up to date.
//
// Start-up, in order: the watch for a tray host (the icon is made when one is found, see
// tray_host.h); the bridge's start-up (app_core.h); the 2-second menu refresh; one refresh.
//
// Threads: everything here runs on the main (Qt) thread; the core's jobs from other threads
// are queued onto it. The delegate owns the core for the process's life.

#include "app/app_core.h"
#include "app/menu_model.h"
#include "netmidi/pairing.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TrayHostWatch;
class TrayView;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // Loads the settings; starts nothing.
  AppDelegate();
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The start-up sequence; once, on the main thread, when the event loop runs.
  void applicationDidFinishLaunching();

  // Rebuilds the menu and the icon from the current state.
  void rebuildMenu();

  // The state the menu shows, gathered now.
  MenuState menuState() const;

  // Ends the event loop; `reason` is what the log's last line will name ("Quit", "SIGTERM").
  // Main thread.
  void requestStop(std::string reason);
  // Why the event loop ended: the reason requestStop() was given, else "the event loop ended".
  const std::string& stopReason() const { return stopReason_; }
  // After the event loop, on the main thread, before the process ends: AppCore::stop().
  void stop();

 private:
  void perform(const MenuItem& item);
  static void runOnMain(std::function<void()> job);
  void showTray();
  // Switches the autostart entry to the opposite of what it is now.
  void toggleStartAtLogin();

  std::shared_ptr<AppCore> core_;
  // The pairings the menu offers now, in its order.
  std::vector<PairingSuggestion> pairOffers_;
  std::unique_ptr<TrayHostWatch> trayHost_;
  std::unique_ptr<TrayView> view_;  // absent until a tray host is found
  bool trayMissing_ = false;        // "no system tray" was logged
  std::string stopReason_ = "the event loop ended";
  QTimer refresh_;
};
