#pragma once
// Commands: the executor of the assistant's tool calls. A tool works the studio the way a
// person at the desk would: it presses HUI switches, turns V-pots and moves faders through the
// bridge, so Pro Tools sees ordinary HUI traffic, or it asks Pro Tools through the scripting
// client. This header also holds the services the tools rest on: the desk view, the hop onto
// the desk's queue, track resolution, locating a track on the desk, the argument readers and
// the pause.
//
// Threads: run() and status() start their work on the worker pool given at construction; every
// read or write of desk or bridge state goes through onDesk(), one short step at a time on
// the desk's queue; scripting calls and waits happen in the calling coroutine and never hold
// the desk's queue. No call blocks a thread.
//
// Order: a tool that changes the studio (presses a switch, banks, moves a fader, selects in Pro
// Tools, changes a track, the session or the playhead, recalls a snapshot) or keeps a record
// of it (a snapshot, the saved session, a bounce) runs "in turn": run() puts it in one line
// (ToolLine) as it starts, on the caller's executor, and the tool holds its turn from its first
// step to its last, so two that bank the desk or change Pro Tools' selection never interleave
// and each runs after those that arrived before it. A caller that starts calls one after
// another on one strand gets them in that order. A tool that only reads runs "at once", beside
// whatever holds the turn. The column in the tool table (commands_run.cc) says which is which.
// locate(), view() and the other services take no turn: the tool that calls them holds it.
// saveSnapshot() called directly (menu, desk button) takes no turn either.
// lastButton is written from the desk's queue (noteButton) and read from the pool: guarded.
//
// Ownership: the desk, the bridge and the scripting client are the program's and must outlive
// this object and every call it has started. The HUI ports are reached only through the
// bridge, and levels in dB through the bridge's taper.
//
// Adding a tool: declare a handler `Outcome name(const nlohmann::json& args)` below, write it
// in a source of its own, and add its row to the table in commands_run.cc, in turn or at once.

#include "bridge/bridge.h"
#include "commands/executor.h"
#include "commands/tool_line.h"
#include "core/mutex.h"
#include "core/paths.h"
#include "desk/desk.h"
#include "ptsl/ptsl.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class Commands : public Executor {
 public:
  using NowFn = std::function<std::chrono::steady_clock::time_point()>;
  using json = nlohmann::json;
  template <typename T>
  using Task = boost::asio::awaitable<T>;
  // What a tool gives: its result object, or the scripting failure that ended it (which the
  // dispatcher turns into {"ok": false, "error": its text}).
  using Outcome = Task<std::expected<json, PTSLError>>;

  struct Options {
    // Stamps lastButton and is "now" for ping ages and meter clips; must be the bridge's
    // nowFn. Default: steady_clock::now.
    NowFn nowFn;
    // Every wait of the tools is multiplied by this. Tests with a pretend Pro Tools that
    // answers at once shorten them; the program keeps 1.
    double timeScale = 1;
    // Where snapshot names are read from (Paths::snapshots() when empty).
    std::filesystem::path snapshots;
  };

  // One HUI strip as the assistant sees it, copied from strip `slot` of the bridge.
  struct View {
    int slot = 0;         // 0-31; reported to the user as fader slot + 1
    std::string name;     // the four-character strip name, white space trimmed; empty: no track
    int pos = 0;          // hostFader, 0-1023
    double db = 0;        // pos through the bridge's taper
    bool muted = false, soloed = false, selected = false, armed = false;  // the strip's LEDs
    bool operator==(const View&) const = default;
  };

  // `pool` is the worker pool's executor: tool calls and status reports run there.
  Commands(Desk& desk, Bridge& bridge, PTSL& ptsl, boost::asio::any_io_executor pool, Options options);
  Commands(Desk& desk, Bridge& bridge, PTSL& ptsl, boost::asio::any_io_executor pool)
      : Commands(desk, bridge, ptsl, std::move(pool), Options()) {}
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Executor. run() dispatches on the exact, case-sensitive tool name; an unknown name gives
  // {"ok": false, "error": "Vantlow does not know <name>"}. Never fails.
  Task<json> run(std::string tool, json args) override;
  Task<json> status() override;
  std::optional<ButtonPress> lastButton() const override;
  std::vector<std::string> snapshotNames() const override;

  // Takes a snapshot of the live desk under `name`: every strip that shows a track name, in
  // slot order, and Pro Tools' session name (empty when it does not answer). Gives {"ok": true,
  // "snapshot": name, "faders": n} and logs "Snapshot saved: name (n faders)"; when the file
  // cannot be written, {"ok": false, "error": "Could not save the snapshot name: reason"} and
  // the same text as a warning. An empty name is "Snapshot " and the moment it was saved, as the
  // user reads it (core/local_time.h). For the assistant, the menu and the desk's snapshot button.
  Task<json> saveSnapshot(std::string name);

  // Records a desk button the bridge reported (its onButton), stamped now. Any thread.
  void noteButton(std::string label);

  // The network MIDI sessions for the status report ("network_midi"), when network MIDI runs.
  // Set once at wiring; called on the worker pool.
  std::function<json()> networkMidiReport;
  // The network MIDI sessions other computers publish (report field "seen_on_network").
  std::function<json()> networkMidiSeen;

  // Runs `body` once on the desk's queue, behind whatever is queued there, and resumes the
  // caller with its result. Never fails (an exception of `body` reaches the caller).
  template <typename F>
  auto onDesk(F body) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    co_return co_await boost::asio::co_spawn(
        desk_.queue().executor(),
        [body = std::move(body)]() mutable -> Task<R> { co_return body(); },
        boost::asio::use_awaitable);
  }

  // The 32 strips, in slot order, named or not.
  Task<std::vector<View>> view();
  // Pro Tools' track names that a spoken reference means (resolution.h has the rules); fails
  // only when the track list cannot be had.
  Task<std::expected<std::vector<std::string>, PTSLError>> resolve(std::string query);
  // The slot that shows track `name`: selects it in Pro Tools, looks for the lit select LED,
  // banks right then left (at most 16 presses each) until it lights, then gives Pro Tools its
  // previous selection back. Nothing when it never lights; fails only when the select fails.
  // The desk stays banked where the search ended.
  Task<std::expected<std::optional<int>, PTSLError>> locate(std::string name);
  // Returns after `seconds` (times timeScale); early, without error, when cancelled.
  Task<void> sleep(double seconds);

  // Argument readers; never fail, a missing key or another type gives the default.
  // str: the string value, else "". num: a number, or a string that is wholly a finite
  // floating-point number (no blanks around it), else nothing; "inf" and "nan" are nothing.
  // boolean: a Boolean value, or the string exactly "true"; else false.
  static std::string str(const json& args, std::string_view key);
  static std::optional<double> num(const json& args, std::string_view key);
  static bool boolean(const json& args, std::string_view key);

 private:
  using Tool = Outcome (Commands::*)(const json& args);
  // Whether a tool waits for its turn in the line (changes the studio or records it) or runs
  // beside the others (only reads). See "Order" above.
  enum class Order { inTurn, atOnce };
  struct ToolRow {
    // Both named in every row: a new tool's author decides its order.
    ToolRow(Tool handler, Order order) : handler(handler), order(order) {}
    Tool handler;
    Order order;
  };
  // Tool name -> its row, exact and case-sensitive.
  static const std::map<std::string, ToolRow, std::less<>>& tools();

  // Runs one tool on the worker pool; failures become results.
  Task<json> dispatch(std::string tool, Tool handler, json args);
  // Presses and releases HUI switch `sw` through the bridge (on the first HUI port; nothing
  // when there is none).
  Task<void> press(HUISwitch sw);
  // The first resolved name and its slot, or the error result `notFound`.
  Task<std::expected<std::pair<std::string, int>, json>> findOnDesk(std::string track, std::string notFound);
  std::chrono::steady_clock::time_point now() const { return nowFn_(); }
  std::filesystem::path snapshotFolder() const { return snapshots_.empty() ? Paths::snapshots() : snapshots_; }
  // The status report's keys that come from the desk and the bridge; on the desk's queue.
  json deskReport() const;

  // Tools of the desk (commands_desk_tools.cc, commands_switch_tools.cc).
  Outcome deskStatus(const json& args);
  Outcome listTracks(const json& args);
  Outcome setLevel(const json& args);
  Outcome setMute(const json& args);
  Outcome setSolo(const json& args);
  Outcome setRecordArm(const json& args);
  Outcome setState(std::string kind, const json& args);
  Outcome unsoloAll(const json& args);
  Outcome transport(const json& args);
  Outcome bank(const json& args);
  Outcome showTrack(const json& args);
  Outcome pan(const json& args);
  Outcome flipSends(const json& args);
  Outcome showPlugins(const json& args);
  Outcome meters(const json& args);
  Outcome pressButton(const json& args);
  Outcome lastButtonTool(const json& args);

  // Tools of markers and session editing (commands_session_tools.cc).
  Outcome addMarker(const json& args);
  Outcome goToMarker(const json& args);
  Outcome listMarkers(const json& args);
  Outcome renameTrack(const json& args);
  Outcome createTracks(const json& args);
  Outcome saveSession(const json& args);
  Outcome undo(const json& args);
  Outcome bounceMix(const json& args);

  // Tools of fader snapshots (commands_snapshot_tools.cc).
  Outcome snapshotSave(const json& args);
  Outcome snapshotRecall(const json& args);
  Outcome snapshotList(const json& args);
  Outcome snapshotCompare(const json& args);

  Desk& desk_;
  Bridge& bridge_;
  PTSL& ptsl_;
  boost::asio::any_io_executor pool_;
  const NowFn nowFn_;
  const double timeScale_;
  const std::filesystem::path snapshots_;
  ToolLine line_;  // the tools that run in turn

  mutable Mutex lock_;
  std::optional<ButtonPress> lastButton_ GUARDED_BY(lock_);
};
