// The Desk's session side: discovery, wakes, acknowledgements and de-duplication, keepalive,
// silence, other computers and fader order. What the host sends is the outbox's (desk_outbox.cc).
#include "desk/desk.h"

#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"
#include "core/realtime.h"
#include "core/serial_queue.h"
#include "desk/bpf_error.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "desk/frame_inbox.h"
#include "desk/frame_transport.h"
#include "desk/unit_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kVendor[3] = {0x00, 0xA0, 0x7E};

constexpr auto kTickPeriod = 10ms;
constexpr auto kWakeSpacing = 1s;
constexpr auto kRewakeWaking = 2s;
constexpr auto kRewakeIdle = 3s;
constexpr auto kRecentlyHeard = 10s;
constexpr auto kSilence = 25s;
constexpr auto kKeepalive = 10s;
// The longest the tick sleeps while nothing is due.
constexpr auto kIdleTick = 1s;
constexpr int kDeafWarning = 4;

bool isOursOnThisComputer(const Mac& mac) {
  for (const auto& i : ethernetInterfaces(false))
    if (i.mac == mac) return true;
  return false;
}

// "00:a0:7e:01:02:03" → bytes; pieces that are not a hexadecimal byte are skipped, and only
// entries that leave exactly six bytes count.
std::optional<Mac> parseMac(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    bool hexDigits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return asciiHexDigit(c); });
    unsigned long value = hexDigits && piece.size() <= 8 ? std::strtoul(piece.c_str(), nullptr, 16) : 256;
    if (value <= 0xFF) bytes.push_back(static_cast<uint8_t>(value));
    start = end + 1;
  }
  if (bytes.size() != 6) return std::nullopt;
  Mac mac;
  std::copy(bytes.begin(), bytes.end(), mac.begin());
  return mac;
}

}  // namespace

SerialQueue& Desk::q() {
  // Never destroyed: jobs and timers may still be running on it while the process exits.
  static SerialQueue* queue = [] {
    auto* q = new SerialQueue("desk");
    q->post([] { Realtime::raise("desk"); });
    return q;
  }();
  return *queue;
}

Desk::Desk(FrameTransport& transport, const Config& config, Options options)
    : transport_(transport),
      options_([&] {
        if (!options.nowFn) options.nowFn = [] { return std::chrono::steady_clock::now(); };
        if (!options.isOurs) options.isOurs = isOursOnThisComputer;
        return options;
      }()),
      queue_(options.queue ? *options.queue : q()),
      outbox_(transport, options_.nowFn) {
  for (const auto& entry : config.unitOrder)
    if (auto mac = parseMac(entry)) unitOrder_.push_back(*mac);
}

std::shared_ptr<Desk> Desk::create(FrameTransport& transport, const Config& config, Options options) {
  std::shared_ptr<Desk> desk(new Desk(transport, config, std::move(options)));
  std::weak_ptr<Desk> weak = desk;
  SerialQueue* queue = &desk->queue_;
  auto inbox = std::make_shared<FrameInbox>();
  transport.onFrame = [weak, queue, inbox](const DigiFrameView& frame, const std::string& iface) {
    if (!inbox->add(frame, iface)) return;  // the job already posted takes this one too
    inbox->slot().post(*queue, [weak, inbox] {
      auto d = weak.lock();
      if (!d) return;
      inbox->take(d->arrived_);
      for (size_t i = 0; i < d->arrived_.count; ++i) {
        const auto& a = d->arrived_.arrivals[i];
        d->receive(a.frame, a.iface);
      }
    });
  };
  return desk;
}

Desk::~Desk() {
  // The timer belongs to the queue's thread; destroy it there. Should the hop fail (no memory
  // for the job), the timer is left alive rather than destroyed under the queue's feet.
  if (timer_) {
    if (queue_.isCurrent()) {
      timer_.reset();
      return;
    }
    try {
      queue_.sync([this] { timer_.reset(); });
    } catch (...) {
      auto* leaked = timer_.release();
      (void)leaked;
      std::fputs("Desk: the tick timer could not be stopped on its queue\n", stderr);
    }
  }
}

std::expected<void, BPFError> Desk::start() {
  if (auto started = transport_.start(); !started) return std::unexpected(started.error());
  queue_.sync([this] {
    timer_ = std::make_unique<boost::asio::steady_timer>(queue_.executor());
    armTick();
  });
  return {};
}

void Desk::armTick() {
  // Paced from the previous deadline so the period does not drift; after a stall the tick
  // starts afresh rather than firing a burst to catch up. With nothing to do before the next
  // keepalive or silence check it sleeps until then (receive() and send() wake it).
  auto next = timer_->expiry() + kTickPeriod;
  auto now = std::chrono::steady_clock::now();
  if (next < now) next = now + kTickPeriod;
  const Time clockNow = options_.nowFn();
  next = std::max(next, now + (nextDue(clockNow) - clockNow));
  timer_->expires_at(next);
  waitTick();
}

void Desk::waitTick() {
  std::weak_ptr<Desk> weak = weak_from_this();
  timer_->async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    auto d = weak.lock();
    if (!d) return;
    d->tick();
    d->armTick();
  });
}

Desk::Time Desk::nextDue(Time now) const {
  Time due = now + kIdleTick;
  for (const auto& u : units_) {
    const DeskUnit& unit = *u;
    if (unit.state == UnitState::online) {
      // A frame in flight needs the tick only at its re-send time: while the unit answers, the
      // desk moving at full rate wakes the tick a few times a second, not every period.
      due = std::min({due, DeskOutbox::due(unit, now), unit.lastKeepalive_ + kKeepalive, unit.lastHeard_ + kSilence});
      if (due <= now) return now;
    } else if (unit.state == UnitState::waking || now - unit.lastHeard_ < kRecentlyHeard) {
      return now;
    }
  }
  return due;
}

void Desk::pokeTick() {
  if (!timer_) return;
  const Time clockNow = options_.nowFn();
  const auto due = std::chrono::steady_clock::now() +
                   std::max<std::chrono::steady_clock::duration>(nextDue(clockNow) - clockNow, kTickPeriod);
  if (timer_->expiry() <= due) return;
  timer_->expires_at(due);  // the sleeping wait ends as cancelled
  waitTick();
}

void Desk::receive(const DigiFrameView& frame, const std::string& iface) {
  if (onRaw) onRaw(frame, iface);
  if (!std::equal(std::begin(kVendor), std::end(kVendor), frame.src.begin())) return;
  auto ours = transport_.mac(iface);
  if (!ours || (frame.dst != *ours && frame.dst != kBroadcast)) return;

  auto found = std::find_if(units_.begin(), units_.end(), [&](auto& u) { return u->mac == frame.src; });
  DeskUnit* unit;
  if (found == units_.end()) {
    auto fresh = std::make_unique<DeskUnit>();
    fresh->mac = frame.src;
    fresh->iface = iface;
    fresh->lastHeard_ = fresh->lastKeepalive_ = options_.nowFn();
    unit = fresh.get();
    units_.push_back(std::move(fresh));
    reorder();
    Log::info("Desk unit heard: " + macString(frame.src) + " on " + iface);
    if (onUnitsChanged) onUnitsChanged();
  } else {
    unit = found->get();
  }
  // An online unit is bound to the interface its session runs on.
  if (unit->iface != iface && unit->state == UnitState::online) return;
  unit->iface = iface;
  unit->lastHeard_ = options_.nowFn();

  switch (frame.cmd) {
    case FrameCmd::announce:
    case FrameCmd::announceInSession:
      announcement(*unit, frame, iface);
      break;
    case FrameCmd::data:
      data(*unit, frame, iface, *ours);
      break;
    case FrameCmd::ack:
      if (outbox_.acknowledged(*unit, frame.ackCounter) || unit->state == UnitState::waking) unit->deafWakes_ = 0;
      break;
    default:
      break;
  }
  pokeTick();
}

void Desk::announcement(DeskUnit& unit, const DigiFrameView& frame, const std::string& iface) {
  auto a = Announce::parse(frame);
  if (!a) return;
  if (a->name != unit.name || a->version != unit.version) {
    unit.name = a->name;
    unit.kind = unitKindOf(unit.name);
    unit.version = a->version;
    reorder();
    Log::info("Desk unit " + macString(unit.mac) + " is " + unit.name + " firmware " + unit.version);
    if (onUnitsChanged) onUnitsChanged();
  }
  if (options_.listenOnly) return;

  auto ours = transport_.mac(iface);
  if (a->inSession && ours && a->host == *ours) {
    unit.heldElsewhere_ = false;
    if (unit.state == UnitState::waking)
      goOnline(unit);
    else if (unit.state != UnitState::online)
      wake(unit);
    return;
  }
  if (a->inSession && !options_.isOurs(a->host)) {
    unit.heldElsewhere_ = true;
    if (unit.state == UnitState::online) goOffline(unit, "another host took the desk");
    // No longer waking: the tick holds its wakes back while another computer has the unit.
    if (unit.state == UnitState::waking) {
      unit.state = unit.everOnline_ ? UnitState::offline : UnitState::heard;
      if (onUnitsChanged) onUnitsChanged();
    }
    Log::warn(unit.label() + " is in session with another computer (" + macString(a->host) + ") — not waking it");
    return;
  }
  unit.heldElsewhere_ = false;
  // Out of session: a unit that was power-cycled counts its frames from 0 again, and a re-send
  // of its first one must not be taken for a copy of the last frame before the cycle.
  unit.lastDeskCounter_.reset();
  if (unit.state == UnitState::online) goOffline(unit, "desk announced it is out of session");
  wake(unit);
}

void Desk::data(DeskUnit& unit, const DigiFrameView& frame, const std::string& iface, const Mac& ours) {
  if (!options_.listenOnly) {
    DigiFrame ack;
    ack.dst = unit.mac;
    ack.src = ours;
    ack.cmd = FrameCmd::ack;
    ack.sendCounter = unit.sendCounter_;
    ack.ackCounter = frame.sendCounter;
    ack.encodeInto(wire_);
    transport_.send(wire_, iface);
    // A re-sent frame whose first copy did arrive: acknowledged again, delivered once.
    if (frame.retry != 0 && unit.lastDeskCounter_ == frame.sendCounter) return;
    unit.lastDeskCounter_ = frame.sendCounter;
  }
  for (const DigiMsg& m : DigiBody(frame.body))
    if (onMessage) onMessage(unit, m);
}

void Desk::send(DeskUnit& unit, const std::vector<std::vector<uint8_t>>& messages) {
  if (unit.state != UnitState::online || options_.listenOnly) return;
  outbox_.add(unit, messages);
  if (outbox_.queued(unit)) pokeTick();
}

void Desk::sendFader(DeskUnit& unit, int strip, int position) {
  if (unit.state != UnitState::online || options_.listenOnly) return;
  outbox_.addFader(unit, strip, position);
  if (outbox_.queued(unit)) pokeTick();
}

Desk::Burst::Burst(Desk& desk) : desk_(desk) { desk_.outbox_.beginBurst(); }

Desk::Burst::~Burst() {
  // Nothing may leave a destructor. A flush that fails (no memory) leaves its messages queued;
  // the next tick sends them.
  try {
    if (desk_.outbox_.endBurst()) desk_.pokeTick();
  } catch (...) {
    std::fputs("Desk: a burst could not be flushed at once\n", stderr);
  }
}

void Desk::tick() {
  const Time now = options_.nowFn();
  for (auto& u : units_) {
    DeskUnit& unit = *u;
    switch (unit.state) {
      case UnitState::waking:
        if (!unit.heldElsewhere_ && now - unit.lastWake_ > kRewakeWaking) wake(unit);
        break;
      case UnitState::online:
        if (now - unit.lastHeard_ > kSilence) {
          goOffline(unit, "nothing heard for 25 s");
          break;
        }
        if (now - unit.lastKeepalive_ >= kKeepalive) {
          unit.lastKeepalive_ = now;
          outbox_.addKeepalive(unit);
        }
        if (!outbox_.resendDue(unit, now)) {
          goOffline(unit, "the desk stopped answering");
          break;
        }
        outbox_.flush(unit);
        break;
      case UnitState::heard:
      case UnitState::offline:
        if (!options_.listenOnly && !unit.heldElsewhere_ && now - unit.lastHeard_ < kRecentlyHeard &&
            now - unit.lastWake_ > kRewakeIdle)
          wake(unit);
        break;
    }
  }
}

void Desk::wake(DeskUnit& unit) {
  const Time now = options_.nowFn();
  if (now - unit.lastWake_ <= kWakeSpacing) return;
  auto ours = transport_.mac(unit.iface);
  if (!ours) return;
  unit.lastWake_ = now;
  unit.state = UnitState::waking;
  if (++unit.deafWakes_ == kDeafWarning)
    Log::warn(unit.label() +
              " keeps announcing but ignores the wake-up. Power-cycle the desk with nothing else on its network.");
  DigiFrame wake;
  wake.dst = unit.mac;
  wake.src = *ours;
  wake.cmd = FrameCmd::wake;
  // The wake takes a counter of its own, so that its acknowledgement, however late, never
  // passes for that of the first data frame after it.
  wake.sendCounter = unit.sendCounter_++;
  sendFrame(unit, wake);
  Log::info("Waking " + unit.label() + " (" + macString(unit.mac) + ")");
}

void Desk::goOnline(DeskUnit& unit) {
  unit.state = UnitState::online;
  unit.everOnline_ = true;
  DeskOutbox::clear(unit);
  unit.lastKeepalive_ = options_.nowFn();
  unit.deafWakes_ = 0;
  Log::info(unit.label() + " ONLINE (" + macString(unit.mac) + " firmware " + unit.version + ")");
  if (onUnitsChanged) onUnitsChanged();
  if (onOnline) onOnline(unit);
}

void Desk::goOffline(DeskUnit& unit, std::string_view reason) {
  unit.state = UnitState::offline;
  DeskOutbox::clear(unit);
  Log::warn(unit.label() + " offline: " + std::string(reason));
  if (onUnitsChanged) onUnitsChanged();
  if (onOffline) onOffline(unit);
}

void Desk::sendFrame(const DeskUnit& unit, const DigiFrame& frame) {
  frame.encodeInto(wire_);
  transport_.send(wire_, unit.iface);
}

void Desk::reorder() {
  std::vector<DeskUnit*> out;
  for (const Mac& mac : unitOrder_) {
    auto it = std::find_if(units_.begin(), units_.end(), [&](auto& u) { return u->mac == mac; });
    if (it != units_.end() && std::find(out.begin(), out.end(), it->get()) == out.end()) out.push_back(it->get());
  }
  std::vector<DeskUnit*> rest;
  for (const auto& u : units_)
    if (std::find(out.begin(), out.end(), u.get()) == out.end()) rest.push_back(u.get());
  std::stable_partition(rest.begin(), rest.end(), [](DeskUnit* u) { return u->kind == UnitKind::main; });
  out.insert(out.end(), rest.begin(), rest.end());
  ordered_ = std::move(out);
}
