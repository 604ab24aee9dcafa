#pragma once
// The bridge without a face: builds, wires and owns every long-lived part. The tray program
// (AppDelegate) shows it in a menu; the service (service_mode.h) runs it with no Qt at all.
//
// start(), in order: the "Vantlow starting" log line; the four HUI ports (on failure nothing
// else starts, and problem() says why); the raw Ethernet transport and the desk session (a
// desk interface that is not there yet is waited for, and status() says so); the
// button map and the fader curve, read from the data folder; the bridge; the command executor;
// the bridge's callbacks; the desk start (on failure the problem is kept and everything else
// runs on); the assistant link; one scripting call so the client registers with Pro Tools
// (when scripting is enabled). With network MIDI: its sessions, their mDNS names, and the
// browser that feeds the pairing. Last, the page (also when the HUI ports failed, to show why).
//
// Threads: every member function on the owner's main thread, the one `post` runs jobs on. The
// parts' callbacks reach the owner through `post`, as onChange, holding the core weakly. Main
// never waits on another thread: the desk queue pushes the unit list when it changes, and the
// network MIDI thread its sessions' status (NetMidi::Options::onStatus), and status() shows
// the last of each. Snapshot saves and the
// scripting probe run as coroutines on the worker pool. The core owns every part for the
// process's life. The status socket (status_server.h) has a thread of its own; each client's
// status is gathered here, on the main thread, through `post`.

#include "app/menu_model.h"
#include "core/config.h"
#include "core/settings_table.h"
#include "desk/desk_unit.h"
#include "hui/hui_error.h"
#include "netmidi/net_midi.h"
#include "netmidi/pairing.h"

#include <boost/asio/thread_pool.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BPFTransport;
class Bridge;
struct ButtonLink;
struct Taper;
class CloudLink;
class Commands;
class PTSL;
class SSHTunnel;
class Desk;
class HUIBank;
class MdnsBrowser;
class MdnsPublisher;
class MidiBackend;
class MidiClient;
class StatusServer;
class WebServer;
struct WebAnswer;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // Runs a job on the owner's main thread (from any thread).
  using Post = std::function<void(std::function<void()>)>;

  // Loads the settings from the data folder; starts nothing.
  explicit AppCore(Post post);
  AppCore(Post post, Config config);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Something the status shows changed (a unit, a session, the assistant link). Set before
  // start(); runs on the main thread.
  std::function<void()> onChange;

  // Where start() serves the status, and whether the socket's group may read it
  // (status_server.h). Set before start(); empty: this user's socket (userStatusSocket, in the
  // data folder without XDG_RUNTIME_DIR). A socket that cannot be served is a warning in the log.
  std::filesystem::path statusSocket;
  bool statusGroupReads = false;

  // Set before start() by a program that can restart itself (the service): the page offers a
  // restart and this runs it, on the main thread.
  std::function<void()> onRestart;

  // The start-up sequence above; once. The status socket comes first, so that a start-up
  // problem can be read there too.
  void start();

  // What the menu shows, as the parts last pushed it (the units, the network MIDI sessions) or
  // read now without waiting (the ports, the links), but for what only the tray knows (start at
  // login) and the pairings offered (pairOffers()).
  MenuState status() const;
  // The status document `vantlow status` reads (status_socket.h): sharedStatus() with the
  // page's address and, while no password is set, its setup code, and ownerStatus(). Only the
  // status socket serves it: its readers are the box's owner (root, the service's group, the
  // tray's user).
  nlohmann::json statusReport() const;
  // What only the box's owner sees, on the status socket and on the page once signed in:
  // {"link_code": the phone app's link code, "scripting_key": {"line": the authorized_keys line,
  // "host", "port", "data_folder", "host_key_refused"} with Pro Tools on another computer}.
  nlohmann::json ownerStatus() const;
  // What every reader of the status gets, the page among them: statusDocument(status()) with
  // the network MIDI sessions and the sessions seen on the network as the status report has
  // them. Nothing of the page's own (its setup code) is in it.
  nlohmann::json sharedStatus() const;
  // The one-click pairings for the sessions seen on the network now, in the menu's order.
  std::vector<PairingSuggestion> pairOffers() const;
  // Pairs our sessions as offered: the setting is written and in force at once.
  void pair(const PairingSuggestion& offer);
  // Saves a snapshot of every fader named `prefix` + the current date and time.
  void saveSnapshot(const std::string& prefix);

  // The HUI ports are up and the desk transport started.
  bool bridging() const { return hui_ && desk_ && !deskFailed_; }
  // The start-up problem, if any: the HUI ports or the desk link failed. A desk interface the
  // settings name and this computer does not have is no start-up problem: the transport opens
  // it when it comes, and until then status() says so (missingInterface()).
  const std::optional<std::string>& problem() const { return problem_; }
  const Config& config() const { return config_; }

  // Runs `desk` on the desk queue and `net` on the network MIDI thread, each when that thread
  // gets to it (a watchdog's proof that both still turn). A part that is not there runs its
  // job at once, here.
  void heartbeat(std::function<void()> desk, std::function<void()> net);

  // Before the process ends: every network MIDI participant is told goodbye (BY), so Pro
  // Tools' computer ends the session at once instead of after its own timeout; the SSH tunnel
  // to a Pro Tools computer elsewhere ends and its socket goes. The rest ends
  // with the process: the desk units stop hearing from this computer and end their sessions by
  // their own timeout.
  void stop();

 private:
  // Why the desk is not reached while the interface the settings name is not open (not on this
  // computer, or gone); nothing otherwise.
  std::optional<std::string> missingInterface() const;
  // The MIDI systems the HUI ports sit on: the local one and network MIDI, either or both.
  std::expected<HUIBank, HUIError> createPorts();
  // onChange, on the main thread, for as long as the core lives.
  std::function<void()> changed();
  // Starts the status socket; a failure is logged, never fatal.
  void serveStatus();
  // The page (app_web.cc): starts it and publishes it over DNS-SD unless web.enabled is false;
  // a failure is logged, never fatal.
  void serveWeb();
  // What the page shows: sharedStatus() (never the status report, which holds the setup code)
  // with the version, the settings, the recent warnings and each unit's MAC.
  nlohmann::json webStatus() const;
  // A change of settings from the page: checked as --check-config checks, written, and put in
  // force where the part allows it; the answer says what needs a restart.
  WebAnswer changeSettings(const nlohmann::json& change);
  // Hands the settings now in force (config_) to each of `parts` that takes them at once:
  // network MIDI's invitations and who may connect, the page's access list, the bridge (on the
  // desk queue).
  void putInForce(const Config& before, Applies parts);
  // An action from the page; `reply` from any thread:
  //   "restart"
  //   "snapshot-save", "snapshot-recall", "snapshot-compare" {"name"}, "snapshot-list": the
  //     assistant's tools of those names, run by the command executor, answered in words
  //   "pair" {"host"}: the one-click pairing offered for that host (pairOffers()); "unpair"
  //   "button-map": the page's view of the rows in force (bridge/button_map_page.h);
  //     "button-map-save" {"change"}: the page's edit, written to button-map.json and in force
  //     at once; "button-last": the last section button pressed on the desk
  //   "scripting-trust": while the Pro Tools computer's host key is refused, forget the pinned
  //     one and try again at once, as `vantlow scripting-trust` does
  void act(const nlohmann::json& request, std::function<void(WebAnswer)> reply);
  // One of the assistant's tools for the page, its result and `words(result)` as the answer's
  // "message" when it succeeded, its error else.
  void runTool(std::string tool, nlohmann::json args, std::function<std::string(const nlohmann::json&)> words,
               std::function<void(WebAnswer)> reply);
  WebAnswer pairWith(const std::string& host);
  WebAnswer unpair();
  WebAnswer saveButtonMap(const nlohmann::json& change);

  Post post_;
  Config config_;
  boost::asio::thread_pool workers_{2};
  std::unique_ptr<PTSL> ptsl_;
  // With Pro Tools on another computer (config_.scripting.host): the SSH tunnel ptsl_ calls
  // through; it goes before ptsl_.
  std::unique_ptr<SSHTunnel> tunnel_;
  bool tunnelWasUp_ = false;  // as main last heard
  std::unique_ptr<MidiBackend> midi_;
  std::unique_ptr<HUIBank> hui_;
  NetMidi* net_ = nullptr;  // owned by hui_ (one of its MIDI systems); absent when off or failed
  std::unique_ptr<MdnsPublisher> mdns_;
  std::unique_ptr<MdnsBrowser> browser_;  // the sessions other computers publish; with net_
  std::unique_ptr<BPFTransport> transport_;
  std::shared_ptr<Desk> desk_;
  std::shared_ptr<Bridge> bridge_;
  // The fader curve read at start (fader-taper.json), handed to the bridge again with each
  // change of its settings.
  std::shared_ptr<const Taper> taper_;
  // The section-button rows in force, as read at start or last saved from the page; the
  // bridge has its own copy on the desk queue.
  std::vector<ButtonLink> buttons_;
  std::shared_ptr<Commands> commands_;
  std::unique_ptr<CloudLink> link_;
  std::unique_ptr<StatusServer> statusServer_;
  std::unique_ptr<WebServer> web_;
  std::unique_ptr<MdnsPublisher> webMdns_;  // the page's "_https._tcp"; before web_ goes
  std::optional<std::string> localMidi_;  // the local MIDI system's name, when the ports are on one
  MidiClient* localClient_ = nullptr;     // its client, owned by hui_ (read only while hui_ is there)
  std::optional<std::string> problem_;
  bool deskFailed_ = false;

  // A desk unit as the desk queue last pushed it.
  struct UnitSeen {
    std::string label, mac;
    std::string iface;  // the interface it was last heard on
    UnitState state = UnitState::heard;
    // The Pro Tools faders its strips carry, from the bridge's slots, and its strips past them.
    std::optional<MenuState::Unit::Faders> faders{};
    int extraStrips = 0;
    bool operator==(const UnitSeen&) const = default;
  };
  // One unit as the desk queue sees it; run there.
  static UnitSeen unitSeen(const DeskUnit& unit, const Bridge& bridge);
  // The desk queue's view of the units, pushed to main when it changes. Run on the desk queue
  // by the bridge's onChange and, as a unit waking shows only there, once more after each
  // status() (posted, never waited for).
  std::function<void()> pushUnits();
  std::shared_ptr<std::function<void()>> unitsPush_;
  std::vector<UnitSeen> units_;
  std::vector<NetMidi::SessionStatus> sessions_;  // as the network MIDI thread last pushed them
};
