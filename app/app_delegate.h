#pragma once
// The tray application: builds and wires every long-lived part when the event loop has
// started, and keeps the tray menu up to date.
//
// Start-up, in order: the watch for a tray host (the icon is made when one is found, see
// tray_host.h); the "Vantlow starting" log line; the four HUI ports (on failure only the menu
// runs, showing the problem); the raw Ethernet transport and the desk session; the button map
// and the fader curve, read from the data folder; the bridge; the command executor; the
// bridge's callbacks; the desk start (on failure the problem is shown and everything else runs
// on); the assistant link; one scripting call so the client registers with Pro Tools (when
// scripting is enabled); the 2-second menu refresh; one refresh. The scripting client is made
// at construction.
//
// Threads: everything here runs on the main (Qt) thread. The unit list is read with one
// synchronous call onto the desk's queue; the bridge's onChange posts a refresh to the main
// thread and holds the delegate weakly. Snapshot saves and the scripting probe run as
// coroutines on the worker pool. The delegate owns every part for the process's life.

#include "app/menu_model.h"
#include "core/config.h"
#include "netmidi/pairing.h"

#include <QTimer>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include "hui/hui_error.h"

#include <expected>
#include <optional>
#include <string>

class BPFTransport;
class Bridge;
class CloudLink;
class Commands;
class PTSL;
class Desk;
class HUIBank;
class MdnsBrowser;
class MdnsPublisher;
class MidiBackend;
class NetMidi;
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
  // After the event loop, on the main thread, before the process ends: every network MIDI
  // participant is told goodbye (BY), so Pro Tools' computer ends the session at once instead
  // of after its own timeout. The rest ends with the process, as at Quit: the desk units stop
  // hearing from this computer and end their sessions by their own timeout.
  void stop();

 private:
  void perform(const MenuItem& item);
  // Pairs our sessions as offered (pairOffers_[which]): the setting is written and in force at
  // once.
  void pair(size_t which);
  // Saves a snapshot of every fader named `prefix` + the current date and time.
  void saveSnapshot(const std::string& prefix);
  static void runOnMain(std::function<void()> job);
  void showTray();
  // Switches the autostart entry to the opposite of what it is now.
  void toggleStartAtLogin();
  // The MIDI systems the HUI ports sit on: the local one and network MIDI, either or both.
  std::expected<HUIBank, HUIError> createPorts();

  Config config_;
  boost::asio::thread_pool workers_{2};
  std::unique_ptr<PTSL> ptsl_;
  std::unique_ptr<MidiBackend> midi_;
  std::unique_ptr<HUIBank> hui_;
  NetMidi* net_ = nullptr;  // owned by hui_ (one of its MIDI systems); absent when off or failed
  std::unique_ptr<MdnsPublisher> mdns_;
  std::unique_ptr<MdnsBrowser> browser_;  // the sessions other computers publish; with net_
  // The pairings the menu offers now, in its order; main thread.
  std::vector<PairingSuggestion> pairOffers_;
  std::unique_ptr<BPFTransport> transport_;
  std::shared_ptr<Desk> desk_;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<Commands> commands_;
  std::unique_ptr<CloudLink> link_;
  std::optional<std::string> problem_;
  std::unique_ptr<TrayHostWatch> trayHost_;
  std::unique_ptr<TrayView> view_;  // absent until a tray host is found
  bool trayMissing_ = false;        // "no system tray" was logged
  std::string stopReason_ = "the event loop ended";
  QTimer refresh_;
};
