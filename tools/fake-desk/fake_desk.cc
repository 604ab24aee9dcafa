/*
 * Plays the desk units of a frame protocol towards a host, dropping or jittering frames both ways
 * and repeating or delaying outgoing ones on request. Incoming frames are copied, posted to the
 * io_context and handled by receive(), which answers them, decodes their messages and, on a
 * matching ack, lets pump() send the next batch. Outgoing frames go through transmit(), where the
 * faults are applied. start() begins the tick() cycle that announces, resends and pumps. command()
 * changes the same units and faults from text lines; nothing here locks, so it must not run
 * alongside the io_ handlers.
 */
#include "tools/fake-desk/fake_desk.h"

#include "core/hex.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <sstream>

namespace {

// Announcements go here because a unit without a session has no host address to send to.
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The spaces go so that the bytes stay one token in the key=value output lines.
std::string compactHex(std::span<const uint8_t> bytes) {
  std::string text = hex(bytes);
  std::erase(text, ' ');
  return text;
}

// A message as it travels: status byte first, whatever running status the body used.
std::vector<uint8_t> messageBytes(const DigiMsg& m) {
  return std::visit(
      [](const auto& v) -> std::vector<uint8_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DigiMsg::Note>) return {0x90, v.a, v.b};
        else if constexpr (std::is_same_v<T, DigiMsg::CC>) return {0xB0, v.a, v.b};
        else if constexpr (std::is_same_v<T, DigiMsg::Sysex>) return {v.bytes.begin(), v.bytes.end()};
        else {
          std::vector<uint8_t> out{v.status};
          out.insert(out.end(), v.data.begin(), v.data.end());
          return out;
        }
      },
      m.value);
}

}  // namespace

// Turns colons into spaces for fromHex() and accepts exactly six bytes, so a short or long address
// gives nothing.
std::optional<Mac> parseMacText(const std::string& text) {
  std::string spaced = text;
  std::replace(spaced.begin(), spaced.end(), ':', ' ');
  auto bytes = fromHex(spaced);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  Mac mac;
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

// The frame callback keeps a pointer to this object, so the desk must stay in place while the
// transport can still deliver frames.
FakeDesk::FakeDesk(boost::asio::io_context& io, FrameTransport& transport, std::string iface,
                   std::vector<FakeUnit> units, FakeFaults faults, std::chrono::milliseconds announceEvery,
                   unsigned seed, std::FILE* out)
    : io_(io),
      transport_(transport),
      iface_(std::move(iface)),
      units_(std::move(units)),
      faults_(faults),
      announceEvery_(announceEvery),
      random_(seed),
      out_(out),
      timer_(io) {
  transport_.onFrame = [this](const DigiFrameView& view, const std::string&) {
    // Posting moves the work onto io_, and the frame is copied first because the handler runs
    // after this callback has returned.
    boost::asio::post(io_, [this, frame = view.copy()] {
      if (faults_.jitterIn.count() > 0) later(jitter(faults_.jitterIn, inDue_), [this, frame] { receive(frame); });
      else receive(frame);
    });
  };
}

void FakeDesk::start() {
  for (auto& u : units_) announce(u);
  // Set before tick(), so that the first pass counts announceEvery_ from the announcements just
  // sent.
  lastAnnounce_ = std::chrono::steady_clock::now();
  tick();
}

void FakeDesk::print(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  // Flushed line by line so that a program reading through a pipe sees each line at once.
  std::fflush(out_);
}

// A share of 0 or less is false without drawing a number, so a fault that is off does not shift
// the random sequence; 1 or more is true each time.
bool FakeDesk::chance(double share) {
  return share > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < share;
}

std::chrono::steady_clock::duration FakeDesk::jitter(std::chrono::milliseconds most,
                                                     std::chrono::steady_clock::time_point& due) {
  if (most.count() <= 0) return {};
  // A queue on the way: a frame waits 0 to N ms but never passes the one before it.
  auto now = std::chrono::steady_clock::now();
  // With a last due time 4 ms from now and a draw of 1 ms, the frame gets 4.001 ms; the extra
  // microsecond keeps the order strict.
  due = std::max(due + std::chrono::microseconds(1),
                 now + std::chrono::milliseconds(std::uniform_int_distribution<long>(0, most.count())(random_)));
  return due - now;
}

// The handler holds the timer's shared pointer, which keeps the timer alive until it fires. Jobs
// capture the desk, so it must outlive them.
void FakeDesk::later(std::chrono::steady_clock::duration wait, std::function<void()> job) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, wait);
  timer->async_wait([timer, job = std::move(job)](const boost::system::error_code&) { job(); });
}

// Text of digits alone is an index from 0, so "1" is the second unit; anything else must parse as
// a MAC address. Returns null when nothing matches.
FakeUnit* FakeDesk::unitNamed(const std::string& ref) {
  if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    size_t i = std::stoul(ref);
    return i < units_.size() ? &units_[i] : nullptr;
  }
  auto mac = parseMacText(ref);
  for (auto& u : units_)
    if (mac && u.mac == *mac) return &u;
  return nullptr;
}

// Every frame a unit sends passes here. One lost to dropOut counts in droppedOut and not in
// framesOut, while a duplicate counts twice.
void FakeDesk::transmit(FakeUnit& unit, const DigiFrame& frame) {
  if (unit.silent) return;
  if (chance(faults_.dropOut)) {
    ++unit.droppedOut;
    return;
  }
  auto bytes = frame.encode();
  int copies = chance(faults_.dupOut) ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    ++unit.framesOut;
    // Drawn per copy, so one of two duplicates can be late. The delay is added after the jitter
    // queue's order is set, so later frames can overtake a delayed one.
    std::chrono::steady_clock::duration wait = chance(faults_.delayShare) ? faults_.delay : std::chrono::milliseconds(0);
    if (faults_.jitterOut.count() > 0) wait += jitter(faults_.jitterOut, outDue_);
    // With jitter on, even a zero wait goes through a timer, since a direct send could pass frames
    // still waiting.
    if (wait.count() > 0 || faults_.jitterOut.count() > 0) {
      later(wait, [this, bytes] { transport_.send(bytes, iface_); });
    } else {
      transport_.send(bytes, iface_);
    }
  }
}

void FakeDesk::announce(FakeUnit& unit) {
  DigiFrame f;
  f.dst = kBroadcast;
  f.src = unit.mac;
  // A foreign host wins over the unit's own session, and either one turns the announcement into
  // the in-session kind with that address in bytes 0 to 5.
  const Mac* named = unit.foreignHost ? &*unit.foreignHost : unit.host ? &*unit.host : nullptr;
  f.cmd = named ? FrameCmd::announceInSession : FrameCmd::announce;
  f.body.assign(40, 0);
  if (named) std::copy(named->begin(), named->end(), f.body.begin());
  // Version fills bytes 15 to 23 and name 24 to 32; longer text is cut at 9 and shorter text keeps
  // the zero padding.
  std::copy_n(unit.version.begin(), std::min<size_t>(unit.version.size(), 9), f.body.begin() + 15);
  std::copy_n(unit.name.begin(), std::min<size_t>(unit.name.size(), 9), f.body.begin() + 24);
  transmit(unit, f);
}

void FakeDesk::receive(const DigiFrame& frame) {
  auto it = std::find_if(units_.begin(), units_.end(), [&](auto& u) { return u.mac == frame.dst; });
  // Frames for other addresses, broadcasts included, are neither counted nor printed.
  if (it == units_.end()) return;
  FakeUnit& unit = *it;
  ++unit.framesIn;
  bool dropped = chance(faults_.dropIn);
  char head[160];
  std::snprintf(head, sizeof head, "rx unit=%s cmd=%02x send=%u ack=%u retry=%u n=%u body=",
                macString(unit.mac).c_str(), frame.cmd, frame.sendCounter, frame.ackCounter,
                unsigned{frame.retry}, unsigned{frame.numCommands});
  // Printed before the drop takes effect, so the log also shows frames the unit never handled.
  if (!faults_.quiet) print(head + compactHex(frame.body) + (dropped ? " dropped=1" : ""));
  unit.droppedIn += dropped;
  if (dropped || unit.silent) return;

  DigiFrame ack;
  ack.dst = frame.src;
  ack.src = unit.mac;
  ack.cmd = FrameCmd::ack;
  ack.sendCounter = unit.sendCounter;
  ack.ackCounter = frame.sendCounter;
  switch (frame.cmd) {
    case FrameCmd::wake:
      // A unit held by another computer leaves the wake unanswered, without even an ack.
      if (unit.foreignHost) return;
      transmit(unit, ack);
      // Printed only when the host changes, so a repeated wake from the same host adds no second
      // session line.
      if (unit.host != frame.src) print("session unit=" + macString(unit.mac) + " host=" + macString(frame.src));
      unit.host = frame.src;
      announce(unit);
      break;
    case FrameCmd::data: {
      // The ack precedes the copy check, because a repeated frame may mean that the first ack was
      // lost.
      transmit(unit, ack);
      // Host counters count messages: anything before the next expected counter is a copy of
      // a frame already delivered.
      if (unit.nextHostCounter && static_cast<int32_t>(frame.sendCounter - *unit.nextHostCounter) < 0) {
        // The signed difference survives counter wraparound: with 10 expected, 8 gives -2 and is a
        // copy, while 12 is accepted even though it skips two.
        ++unit.copies;
        return;
      }
      unit.nextHostCounter = frame.sendCounter + frame.numCommands;
      uint32_t ctr = frame.sendCounter;
      for (const auto& m : parseBody(frame.body)) {
        ++unit.delivered;
        // A motor move is two control changes: coarse on strip s, fine on s + 0x20.
        if (auto* cc = std::get_if<DigiMsg::CC>(&m.value)) {
          // Coarse supplies the upper seven bits and fine the lower three: 0x40 then 0x50 gives 64
          // << 3 | 5 = 517. The position changes only when the fine part arrives.
          if (cc->a < 0x20) unit.faderCoarse[cc->a] = cc->b;
          else if (cc->a < 0x40) unit.fader[cc->a - 0x20] = unit.faderCoarse[cc->a - 0x20] << 3 | cc->b >> 4;
        }
        if (faults_.quiet) continue;
        print("msg unit=" + macString(unit.mac) + " ctr=" + std::to_string(ctr++) +
              " bytes=" + compactHex(messageBytes(m)));
      }
      break;
    }
    case FrameCmd::ack:
      // Late or repeated acks for earlier frames do not match and are ignored. A match frees the
      // single in-flight slot, and pumping here saves waiting for the next tick.
      if (unit.inFlight && frame.ackCounter == unit.inFlight->sendCounter) {
        if (!faults_.quiet) print("acked unit=" + macString(unit.mac) + " ctr=" + std::to_string(frame.ackCounter));
        unit.inFlight.reset();
        pump(unit);
      }
      break;
    default:
      break;
  }
}

// Sends at most one unacknowledged frame per unit; without a session the messages stay queued.
void FakeDesk::pump(FakeUnit& unit) {
  if (!unit.host || unit.inFlight || unit.queue.empty()) return;
  DigiFrame f;
  f.dst = *unit.host;
  f.src = unit.mac;
  f.cmd = FrameCmd::data;
  f.sendCounter = unit.sendCounter;
  // Whole messages are packed until 48 messages or 314 body bytes. Fader moves of 5 bytes stop at
  // 48 (240 bytes), while 100-byte messages stop at three.
  while (!unit.queue.empty() && f.numCommands < 48 && f.body.size() + unit.queue.front().size() <= 314) {
    f.body.insert(f.body.end(), unit.queue.front().begin(), unit.queue.front().end());
    unit.queue.pop_front();
    ++f.numCommands;
  }
  // Nothing fitted, so the first message alone exceeds 314 bytes. It is removed, or it would block
  // the queue for good.
  if (f.numCommands == 0) {
    print("error message too long for a frame");
    unit.queue.pop_front();
    return;
  }
  // The counter advances by messages, not frames: a frame of 3 sent at 10 makes the next one start
  // at 13.
  unit.sendCounter += f.numCommands;
  // Stored before sending, so a frame lost in transmit() is still resent by tick().
  unit.inFlight = f;
  unit.inFlightSent = std::chrono::steady_clock::now();
  transmit(unit, f);
}

void FakeDesk::tick() {
  auto now = std::chrono::steady_clock::now();
  bool announceNow = now - lastAnnounce_ >= announceEvery_;
  if (announceNow) lastAnnounce_ = now;
  for (auto& u : units_) {
    if (announceNow) announce(u);
    if (u.inFlight && now - u.inFlightSent > resend_) {
      // After five resends the frame is abandoned and its messages are lost; pump() below can then
      // send the next batch in the same pass.
      if (u.inFlight->retry >= 5) {
        print("gaveup unit=" + macString(u.mac) + " ctr=" + std::to_string(u.inFlight->sendCounter));
        ++u.gaveUp;
        u.inFlight.reset();
      } else {
        // The retry count rises in the stored frame, so the resend carries it with an unchanged
        // send counter, which lets the receiver recognise a copy.
        ++u.inFlight->retry;
        ++u.resent;
        u.inFlightSent = now;
        transmit(u, *u.inFlight);
      }
    }
    pump(u);
  }
  timer_.expires_after(std::chrono::milliseconds(10));
  // An aborted wait ends the cycle without touching the desk, which may already be going away.
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) tick();
  });
}

// Returns false only for "quit". Errors are printed and still return true, so a bad line does not
// end the session.
bool FakeDesk::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, ref;
  in >> verb;
  if (verb.empty()) return true;
  if (verb == "quit") return false;
  auto fail = [&](const std::string& why) { print("error " + why + ": " + line); };
  auto number = [&](long& v) { return static_cast<bool>(in >> v); };

  if (verb == "sync") {
    std::string token;
    in >> token;
    // Lines run in order, so this echo shows that earlier commands have run, though delayed frames
    // may still be waiting.
    print("sync " + token);
    return true;
  }
  if (verb == "set") {
    std::string key;
    double value;
    if (!(in >> key >> value)) return fail("usage: set <fault> <value>"), true;
    // Shares are fractions, so 0.25 hits about one frame in four. Millisecond values lose their
    // fraction: 2.9 becomes 2.
    if (key == "drop-in") faults_.dropIn = value;
    else if (key == "drop-out") faults_.dropOut = value;
    else if (key == "dup-out") faults_.dupOut = value;
    else if (key == "delay-share") faults_.delayShare = value;
    else if (key == "delay-ms") faults_.delay = std::chrono::milliseconds(static_cast<long>(value));
    else if (key == "jitter-in-ms") faults_.jitterIn = std::chrono::milliseconds(static_cast<long>(value));
    else if (key == "jitter-out-ms") faults_.jitterOut = std::chrono::milliseconds(static_cast<long>(value));
    else fail("unknown fault");
    return true;
  }
  if (verb == "stats") {
    for (auto& u : units_)
      print("stats unit=" + macString(u.mac) + " in=" + std::to_string(u.framesIn) +
            " out=" + std::to_string(u.framesOut) + " delivered=" + std::to_string(u.delivered) +
            " queued=" + std::to_string(u.queue.size()) + " online=" + (u.host ? "1" : "0") +
            " dropped-in=" + std::to_string(u.droppedIn) + " dropped-out=" + std::to_string(u.droppedOut) +
            " resent=" + std::to_string(u.resent) + " copies=" + std::to_string(u.copies) +
            " gaveup=" + std::to_string(u.gaveUp));
    return true;
  }
  in >> ref;
  FakeUnit* unit = unitNamed(ref);
  if (!unit) return fail("no such unit"), true;

  if (verb == "faders") {
    std::string line = "faders unit=" + macString(unit->mac);
    for (int v : unit->fader) line += " " + std::to_string(v);
    print(line);
    return true;
  }
  if (verb == "send") {
    std::string word;
    while (in >> word) {
      auto bytes = fromHex(word);
      if (!bytes || bytes->empty()) return fail("bad message"), true;
      // Messages before a bad word stay queued and go out on a later pump.
      unit->queue.push_back(*bytes);
    }
    pump(*unit);
  } else if (verb == "fader") {
    long strip, value;
    if (!number(strip) || !number(value)) return fail("usage: fader <unit> <strip> <value>"), true;
    value = std::clamp(value, 0L, 1023L);
    auto s = static_cast<uint8_t>(strip & 0x1F);
    // Two control changes under one status byte, queued as one message: strip 2 at 517 gives B0 02
    // 40 22 50.
    unit->queue.push_back({0xB0, s, static_cast<uint8_t>(value >> 3), static_cast<uint8_t>(s | 0x20),
                           static_cast<uint8_t>((value & 7) << 4)});
    pump(*unit);
  } else if (verb == "button" || verb == "touch") {
    // A touch is button 9 with the strip as its zone, so only "button" reads a button number.
    long button = 9, zone, down;
    if (verb == "button" && !number(button)) return fail("usage: button <unit> <button> <zone> <0|1>"), true;
    if (!number(zone) || !number(down)) return fail("usage: touch <unit> <strip> <0|1>"), true;
    unit->queue.push_back({0x90, static_cast<uint8_t>(button & 0x7F),
                           static_cast<uint8_t>((zone & 0x3F) | (down ? 0x40 : 0))});
    pump(*unit);
  } else if (verb == "raw") {
    std::string cmd, dst, body;
    in >> cmd >> dst >> body;
    auto cmdByte = fromHex(cmd);
    auto bodyBytes = fromHex(body);
    // "host" yields nothing without a session, and the command then fails with the usage line.
    std::optional<Mac> to = dst == "bcast" ? std::optional(kBroadcast)
                            : dst == "host" ? unit->host
                                            : parseMacText(dst);
    if (!cmdByte || cmdByte->size() != 1 || !bodyBytes || !to) return fail("usage: raw <unit> <cmd> <host|bcast|mac> [body]"), true;
    DigiFrame f;
    f.dst = *to;
    f.src = unit->mac;
    f.cmd = (*cmdByte)[0];
    f.body = *bodyBytes;
    // Bypasses the queue and the in-flight slot, so a raw frame is not resent, but the outgoing
    // faults still apply.
    transmit(*unit, f);
  } else if (verb == "announce") {
    announce(*unit);
  } else if (verb == "silent") {
    long on;
    if (!number(on)) return fail("usage: silent <unit> <0|1>"), true;
    // Ticks go on while silent, so an in-flight frame still uses up its retries and can be given
    // up.
    unit->silent = on != 0;
  } else if (verb == "leave") {
    unit->host.reset();
    // Messages in the in-flight frame are lost, while queued ones wait for the next wake.
    unit->inFlight.reset();
    unit->foreignHost.reset();
    announce(*unit);
  } else if (verb == "restart") {
    // A power cycle: the session, the counters, the queue and the motor positions are gone.
    unit->host.reset();
    unit->foreignHost.reset();
    unit->inFlight.reset();
    unit->queue.clear();
    unit->sendCounter = 0;
    // With no expected counter, the next data frame is accepted whatever its number; otherwise a
    // host starting again from a low one would look like copies.
    unit->nextHostCounter.reset();
    // -1 marks a strip that has received no position, distinct from a real position of 0.
    std::fill(std::begin(unit->fader), std::end(unit->fader), -1);
    std::fill(std::begin(unit->faderCoarse), std::end(unit->faderCoarse), 0);
    announce(*unit);
  } else if (verb == "take") {
    std::string mac;
    in >> mac;
    auto other = parseMacText(mac);
    if (!other) return fail("usage: take <unit> <mac of another computer>"), true;
    // Wakes are ignored from here until "leave" or "restart" clears this.
    unit->foreignHost = *other;
    unit->host.reset();
    announce(*unit);
  } else {
    fail("unknown command");
  }
  return true;
}
