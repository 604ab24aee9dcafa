#pragma once
// The desk session manager: discovers units from the frames the transport delivers, wakes
// them into a session with this host, acknowledges and de-duplicates what they send, keeps
// sessions alive, notices silence and other computers, and puts the units in fader order.
// What the host sends goes through its outbox (desk/desk_outbox.h: queued, coalesced and
// re-sent stop-and-wait, one frame in flight per unit). In listen-only mode it sends nothing
// at all and only tracks and reports what it hears.
//
// Session start for one unit: the unit broadcasts 0xE0; the host sends 0xE2 (wake); the unit
// acknowledges with 0xA0 and announces 0xE1 naming the host; the unit is then online.
//
// Threads: everything (receiving, the 10 ms tick, send, every callback) runs on the queue given
// at creation, Desk::q() in the program. The transport's onFrame only hands the frame over to it (FrameInbox).
// Callers hop onto that queue before touching units or calling send(). receive() and tick()
// are public so tests can drive the session on their own thread with a stepped clock, without
// start(); they must not be mixed with a started desk on another thread.
//
// Ownership: a Desk is held by shared_ptr (create()); the transport's receiver and the tick
// hold it weakly. The transport must outlive the Desk. Units are never removed, so references
// to them stay valid for the Desk's life.

#include "core/config.h"
#include "core/serial_queue.h"
#include "desk/bpf_error.h"
#include "desk/desk_outbox.h"
#include "desk/desk_unit.h"
#include "desk/frame_inbox.h"
#include "desk/frame_transport.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <vector>


class Desk : public std::enable_shared_from_this<Desk> {
 public:
  using Time = DeskUnit::Time;
  using NowFn = std::function<Time()>;

  static constexpr size_t kMaxMessages = DeskOutbox::kMaxMessages;
  static constexpr size_t kMaxBody = DeskOutbox::kMaxBody;

  // The process-wide serial queue "desk", at real-time priority where the system allows it
  // (core/realtime.h).
  static SerialQueue& q();

  struct Options {
    bool listenOnly = false;
    NowFn nowFn;                              // default: steady_clock::now
    std::function<bool(const Mac&)> isOurs;   // default: a MAC of ethernetInterfaces(false)
    SerialQueue* queue = nullptr;             // default: &Desk::q()
  };

  // Installs the receiver as the transport's onFrame.
  static std::shared_ptr<Desk> create(FrameTransport& transport, const Config& config, Options options);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Starts the transport (its error passes through and nothing else starts), then the tick.
  // Any thread.
  std::expected<void, BPFError> start();

  // Queues encoded messages (DigiEnc) for a unit and sends what can be sent. Dropped when the
  // unit is not online or in listen-only mode. A sysex whose kind byte is 0x70 or above is
  // dropped; a message longer than a whole frame body (kMaxBody bytes: it could never be sent
  // and would block the queue) is dropped with a warning. Fader messages are coalesced per
  // strip: the newest target wins.
  void send(DeskUnit& unit, const std::vector<std::vector<uint8_t>>& messages);
  // A motor move to `position` (0-1023, clamped) on `strip` (0-31) of the unit, as send() takes
  // DigiEnc::fader's message, without building one: the newest target per strip wins.
  void sendFader(DeskUnit& unit, int strip, int position);

  // Held by a job that sends a burst of messages (all Pro Tools said in one MIDI cycle): while
  // one is alive send() only queues, and when the last one ends every unit sent to is flushed
  // once, so the burst shares a frame instead of its first message going out alone and the
  // rest waiting for the acknowledgement. On the desk's queue, within one job.
  class Burst {
   public:
    explicit Burst(Desk& desk);
    ~Burst();
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

   private:
    Desk& desk_;
  };

  // Units in fader order: those named by config.unitOrder in that order, then Main units,
  // then the rest in the order first heard. Kept up to date as units are heard and named; the
  // reference stays valid, its contents change with them.
  const std::vector<DeskUnit*>& ordered() const { return ordered_; }

  const std::vector<std::unique_ptr<DeskUnit>>& units() const { return units_; }
  // The queue everything of this desk runs on (Options::queue, else Desk::q()).
  SerialQueue& queue() const { return queue_; }
  bool listenOnly() const { return options_.listenOnly; }

  // Callbacks, set once before start(); all called on the desk's queue.
  std::function<void(DeskUnit&, const DigiMsg&)> onMessage;
  std::function<void(DeskUnit&)> onOnline;
  std::function<void(DeskUnit&)> onOffline;
  std::function<void()> onUnitsChanged;  // unit added, name/version changed, online, offline
  std::function<void(const DigiFrameView&, const std::string& iface)> onRaw;  // every frame, first

  // The receive algorithm and one tick; on the desk's queue (or a test's own thread).
  void receive(const DigiFrameView& frame, const std::string& iface);
  void tick();

 private:
  Desk(FrameTransport& transport, const Config& config, Options options);

  void announcement(DeskUnit& unit, const DigiFrameView& frame, const std::string& iface);
  void data(DeskUnit& unit, const DigiFrameView& frame, const std::string& iface, const Mac& ours);
  void wake(DeskUnit& unit);
  void goOnline(DeskUnit& unit);
  void goOffline(DeskUnit& unit, std::string_view reason);
  void sendFrame(const DeskUnit& unit, const DigiFrame& frame);
  void reorder();
  void armTick();
  void waitTick();
  // When tick() next has work: `now` while a unit is waking, may be woken or has messages
  // waiting with nothing in flight; else the earliest re-send, keepalive or silence check (at
  // most a second away).
  Time nextDue(Time now) const;
  // Brings a sleeping tick forward to what is now due (at the soonest one period away).
  void pokeTick();

  FrameTransport& transport_;
  std::vector<std::unique_ptr<DeskUnit>> units_;
  std::vector<DeskUnit*> ordered_;
  std::vector<Mac> unitOrder_;  // the settings' unitOrder, parsed; the only setting a desk reads
  std::vector<uint8_t> wire_;          // an acknowledgement or wake being written; reused
  FrameInbox::Batch arrived_;          // frames the readers handed over, taken by one job
  const Options options_;
  SerialQueue& queue_;
  DeskOutbox outbox_;  // after options_: it takes nowFn from there
  std::unique_ptr<boost::asio::steady_timer> timer_;  // lives on queue_
};
