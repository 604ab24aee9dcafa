/*
 * Puts a faulty network and a text console around a set of pretend units. A frame from the
 * transport is copied, posted to io_, perhaps held by jitter, then filtered by receive() and
 * handed to its unit; what the unit sends comes back through onSend to transmit(), which applies
 * the outgoing faults. The units' other callbacks become output lines. start() announces and
 * begins the tick() cycle that drives the units' timing, while command() changes faults and units.
 * All of this shares state without locks, so calls from outside must not overlap the io_ handlers.
 */
#include "tools/fake-desk/faulty_desk.h"

#include "core/hex.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <sstream>

namespace {

// Gives the bytes as one unbroken token, so that readers can split output lines at spaces.
std::string compactHex(std::span<const uint8_t> bytes) {
  std::string text = hex(bytes);
  std::erase(text, ' ');
  return text;
}

}  // namespace

// "00:1a:2b:3c:4d:5e" is handed to fromHex() with spaces for colons; any result other than six
// bytes is refused.
std::optional<Mac> parseMacText(const std::string& text) {
  std::string spaced = text;
  std::replace(spaced.begin(), spaced.end(), ':', ' ');
  auto bytes = fromHex(spaced);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  Mac mac;
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

// Both the transport and the units get callbacks that point back to this desk, so it must not
// move, and must outlive their use of them.
FaultyDesk::FaultyDesk(boost::asio::io_context& io, FrameTransport& transport, std::string iface,
                       const std::vector<UnitSpec>& units, DeskFaults faults, std::chrono::milliseconds announceEvery,
                       unsigned seed, std::FILE* out)
    : io_(io),
      transport_(transport),
      iface_(std::move(iface)),
      faults_(faults),
      announceEvery_(announceEvery),
      random_(seed),
      out_(out),
      timer_(io) {
  stations_.reserve(units.size());
  for (const UnitSpec& spec : units) stations_.push_back({PretendUnit(spec.mac, spec.name, spec.version)});
  // A second loop, because onSend keeps a reference to its station: stations_ must be complete
  // first and must not grow or be reordered afterwards.
  for (Station& s : stations_) {
    const std::string mac = macString(s.unit.mac);
    s.unit.onSend = [this, &s](const DigiFrame& frame) { transmit(s, frame); };
    s.unit.onSession = [this, mac](const Mac& host) { print("session unit=" + mac + " host=" + macString(host)); };
    // Quiet silences the per-message, ack and received-frame lines; session and gave-up lines are
    // printed regardless.
    s.unit.onMessage = [this, mac](const DigiMsg& m, uint32_t counter) {
      if (!faults_.quiet)
        print("msg unit=" + mac + " ctr=" + std::to_string(counter) + " bytes=" + compactHex(messageBytes(m)));
    };
    s.unit.onAcked = [this, mac](uint32_t counter) {
      if (!faults_.quiet) print("acked unit=" + mac + " ctr=" + std::to_string(counter));
    };
    s.unit.onGaveUp = [this, mac](uint32_t counter) {
      print("gaveup unit=" + mac + " ctr=" + std::to_string(counter));
    };
  }
  transport_.onFrame = [this](const DigiFrameView& view, const std::string&) {
    // The handler runs later on io_, after the view's callback has ended, so it carries its own
    // copy of the frame.
    boost::asio::post(io_, [this, frame = view.copy()] {
      if (faults_.jitterIn.count() > 0)
        later(jitter(faults_.jitterIn, inDue_), [this, frame] { receive(frame); });
      else
        receive(frame);
    });
  };
}

void FaultyDesk::start() {
  for (auto& s : stations_) s.unit.announce();
  // Starts the announcement interval from the round just sent, so tick() does not repeat it at
  // once.
  lastAnnounce_ = std::chrono::steady_clock::now();
  tick();
}

void FaultyDesk::print(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  // Without the flush, lines could sit in the buffer while a waiting reader times out.
  std::fflush(out_);
}

// Draws from [0, 1), so 0.25 is true about a quarter of the time. The check for 0 comes first and
// leaves the generator untouched for faults that are off.
bool FaultyDesk::chance(double share) {
  return share > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < share;
}

std::chrono::steady_clock::duration FaultyDesk::jitter(std::chrono::milliseconds most,
                                                       std::chrono::steady_clock::time_point& due) {
  if (most.count() <= 0) return {};
  // A queue on the way: a frame waits 0 to N ms but never passes the one before it.
  auto now = std::chrono::steady_clock::now();
  // If the last frame is due in 3 ms and this one draws 0, it waits 3.001 ms. Each direction has
  // one due time for all stations, so order holds across units too.
  due = std::max(due + std::chrono::microseconds(1),
                 now + std::chrono::milliseconds(std::uniform_int_distribution<long>(0, most.count())(random_)));
  return due - now;
}

void FaultyDesk::later(std::chrono::steady_clock::duration wait, std::function<void()> job) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, wait);
  // Capturing the timer in its own handler is what keeps it alive; nothing else holds it once this
  // returns.
  timer->async_wait([timer, job = std::move(job)](const boost::system::error_code&) { job(); });
}

FaultyDesk::Station* FaultyDesk::stationNamed(const std::string& ref) {
  // Digits alone mean a position counted from 0, and one past the end gives null instead of being
  // tried as an address.
  if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    size_t i = std::stoul(ref);
    return i < stations_.size() ? &stations_[i] : nullptr;
  }
  auto mac = parseMacText(ref);
  for (auto& s : stations_)
    if (mac && s.unit.mac == *mac) return &s;
  return nullptr;
}

// Carries both the units' own frames and those of "raw". A silent station sends nothing and counts
// nothing here, not even a drop.
void FaultyDesk::transmit(Station& station, const DigiFrame& frame) {
  if (station.silent) return;
  if (chance(faults_.dropOut)) {
    ++station.droppedOut;
    return;
  }
  auto bytes = frame.encode();
  int copies = chance(faults_.dupOut) ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    ++station.framesOut;
    // Each copy draws its own delay and jitter. Since the fixed delay comes on top of the jitter
    // queue, a delayed frame can arrive after later ones.
    std::chrono::steady_clock::duration wait =
        chance(faults_.delayShare) ? faults_.delay : std::chrono::milliseconds(0);
    if (faults_.jitterOut.count() > 0) wait += jitter(faults_.jitterOut, outDue_);
    // While jitter is on, all frames take the timer path, so that none sent directly gets ahead of
    // those waiting.
    if (wait.count() > 0 || faults_.jitterOut.count() > 0) {
      later(wait, [this, bytes] { transport_.send(bytes, iface_); });
    } else {
      transport_.send(bytes, iface_);
    }
  }
}

void FaultyDesk::receive(const DigiFrame& frame) {
  auto it = std::find_if(stations_.begin(), stations_.end(), [&](auto& s) { return s.unit.mac == frame.dst; });
  // Only frames addressed to a station's own MAC count, so broadcasts end here.
  if (it == stations_.end()) return;
  Station& station = *it;
  ++station.framesIn;
  bool dropped = chance(faults_.dropIn);
  char head[160];
  std::snprintf(head, sizeof head,
                "rx unit=%s cmd=%02x send=%u ack=%u retry=%u n=%u body=", macString(station.unit.mac).c_str(),
                frame.cmd, frame.sendCounter, frame.ackCounter, unsigned{frame.retry}, unsigned{frame.numCommands});
  // The header fields have a bounded size, but the body does not, so it is appended as a string
  // rather than formatted into the buffer.
  if (!faults_.quiet) print(head + compactHex(frame.body) + (dropped ? " dropped=1" : ""));
  station.droppedIn += dropped;
  // The unit never sees a dropped frame, so it sends no answer, just as if the frame had been lost
  // on the way.
  if (dropped || station.silent) return;
  station.unit.receive(frame);
}

void FaultyDesk::tick() {
  // One time reading serves the whole pass, so all units judge their waits against the same
  // moment.
  auto now = std::chrono::steady_clock::now();
  bool announceNow = now - lastAnnounce_ >= announceEvery_;
  if (announceNow) lastAnnounce_ = now;
  for (auto& s : stations_) {
    if (announceNow) s.unit.announce();
    s.unit.tick(now);
  }
  // Set after the work is done, so passes are at least 10 ms apart and the units' timing is no
  // finer than that.
  timer_.expires_after(std::chrono::milliseconds(10));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) tick();
  });
}

// The result tells the caller whether to go on: false for "quit", true for the rest, including
// blank and failed lines.
bool FaultyDesk::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, ref;
  in >> verb;
  if (verb.empty()) return true;
  if (verb == "quit") return false;
  // Returns nothing, so callers write "return fail(...), true" to report the error and carry on in
  // one statement.
  auto fail = [&](const std::string& why) { print("error " + why + ": " + line); };
  auto number = [&](long& v) { return static_cast<bool>(in >> v); };

  if (verb == "sync") {
    std::string token;
    in >> token;
    // Commands are handled one at a time, so the echoed token marks that those before it are done;
    // frames held by timers may still follow.
    print("sync " + token);
    return true;
  }
  if (verb == "set") {
    std::string key;
    double value;
    // The value is read as a number before the key is checked, so an unknown fault with a bad
    // value gets the usage error.
    if (!(in >> key >> value)) return fail("usage: set <fault> <value>"), true;
    if (key == "drop-in")
      faults_.dropIn = value;
    else if (key == "drop-out")
      faults_.dropOut = value;
    else if (key == "dup-out")
      faults_.dupOut = value;
    else if (key == "delay-share")
      faults_.delayShare = value;
    else if (key == "delay-ms")
      faults_.delay = std::chrono::milliseconds(static_cast<long>(value));
    else if (key == "jitter-in-ms")
      faults_.jitterIn = std::chrono::milliseconds(static_cast<long>(value));
    else if (key == "jitter-out-ms")
      faults_.jitterOut = std::chrono::milliseconds(static_cast<long>(value));
    else
      fail("unknown fault");
    return true;
  }
  if (verb == "stats") {
    // Handled before a unit is looked up, since it reports on all stations. Frame and drop counts
    // come from the station, the protocol counts from its unit.
    for (auto& s : stations_)
      print("stats unit=" + macString(s.unit.mac) + " in=" + std::to_string(s.framesIn) +
            " out=" + std::to_string(s.framesOut) + " delivered=" + std::to_string(s.unit.delivered) +
            " queued=" + std::to_string(s.unit.queued()) + " online=" + (s.unit.host ? "1" : "0") +
            " dropped-in=" + std::to_string(s.droppedIn) + " dropped-out=" + std::to_string(s.droppedOut) +
            " resent=" + std::to_string(s.unit.resent) + " copies=" + std::to_string(s.unit.copies) +
            " gaveup=" + std::to_string(s.unit.gaveUp));
    return true;
  }
  in >> ref;
  Station* station = stationNamed(ref);
  if (!station) return fail("no such unit"), true;
  PretendUnit& unit = station->unit;
  auto queue = [&](std::vector<uint8_t> message) {
    // A refused message gives an error line, and the command goes on with the next one.
    if (!unit.send(std::move(message))) print("error message too long for a frame");
  };

  if (verb == "faders") {
    std::string line = "faders unit=" + macString(unit.mac);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + string.
    for (int v : unit.fader) {
      line += ' ';
      line += std::to_string(v);
    }
    print(line);
    return true;
  }
  if (verb == "send") {
    std::string word;
    while (in >> word) {
      auto bytes = fromHex(word);
      if (!bytes || bytes->empty()) return fail("bad message"), true;
      // Each word is handed over as it is read, so a bad word stops the rest but does not take
      // back earlier ones.
      queue(*bytes);
    }
  } else if (verb == "fader") {
    long strip, value;
    if (!number(strip) || !number(value)) return fail("usage: fader <unit> <strip> <value>"), true;
    value = std::clamp(value, 0L, 1023L);
    // Only the low five bits are kept, so strip 33 acts on strip 1, and the fine controller stays
    // in 0x20 to 0x3F.
    auto s = static_cast<uint8_t>(strip & 0x1F);
    // The 10-bit value is split 7 + 3: 517 becomes 64 (0x40) and 5 << 4 (0x50).
    queue({0xB0, s, static_cast<uint8_t>(value >> 3), static_cast<uint8_t>(s | 0x20),
           static_cast<uint8_t>((value & 7) << 4)});
  } else if (verb == "sweep") {
    // A burst of hands on the desk: touches strips 1 to 8, moves each `rounds` times through
    // 0 to 511 (so a later move to 512 or above is told apart), and releases them.
    long rounds;
    if (!number(rounds) || rounds < 1) return fail("usage: sweep <unit> <rounds>"), true;
    for (uint8_t s = 0; s < 8; ++s) queue({0x90, 0x09, static_cast<uint8_t>(s | 0x40)});
    for (long r = 0; r < rounds; ++r)
      for (uint8_t s = 0; s < 8; ++s) {
        // Round 0 gives strips 0 to 7 the values 0 to 7 and round 1 gives 8 to 15; round 64 starts
        // at 0 again. Two rounds make 32 messages with the touches and releases.
        const long value = (r * 8 + s) % 512;
        queue({0xB0, s, static_cast<uint8_t>(value >> 3), static_cast<uint8_t>(s | 0x20),
               static_cast<uint8_t>((value & 7) << 4)});
      }
    for (uint8_t s = 0; s < 8; ++s) queue({0x90, 0x09, s});
  } else if (verb == "button" || verb == "touch") {
    long button = 9, zone, down;
    if (verb == "button" && !number(button)) return fail("usage: button <unit> <button> <zone> <0|1>"), true;
    if (!number(zone) || !number(down)) return fail("usage: touch <unit> <strip> <0|1>"), true;
    // Bit 0x40 marks a press: touching strip 3 gives 90 09 43, and releasing it gives 90 09 03.
    queue({0x90, static_cast<uint8_t>(button & 0x7F), static_cast<uint8_t>((zone & 0x3F) | (down ? 0x40 : 0))});
  } else if (verb == "raw") {
    std::string cmd, dst, body;
    in >> cmd >> dst >> body;
    auto cmdByte = fromHex(cmd);
    auto bodyBytes = fromHex(body);
    // A unit without a session has no "host", which ends in the usage error below.
    std::optional<Mac> to = dst == "bcast" ? std::optional(kBroadcast) : dst == "host" ? unit.host : parseMacText(dst);
    if (!cmdByte || cmdByte->size() != 1 || !bodyBytes || !to)
      return fail("usage: raw <unit> <cmd> <host|bcast|mac> [body]"), true;
    DigiFrame f;
    f.dst = *to;
    f.src = unit.mac;
    f.cmd = (*cmdByte)[0];
    f.body = *bodyBytes;
    // Goes straight to transmit(), past the unit's own sending, so the frame is open to the faults
    // but the unit does not track it.
    transmit(*station, f);
  } else if (verb == "announce") {
    unit.announce();
  } else if (verb == "silent") {
    long on;
    if (!number(on)) return fail("usage: silent <unit> <0|1>"), true;
    // Stops traffic both ways at the station, while tick() still runs the unit, so its timeouts go
    // on.
    station->silent = on != 0;
  } else if (verb == "leave") {
    unit.leave();
  } else if (verb == "restart") {
    // Only the unit restarts; the station's frame counts and silent flag lie outside it and carry
    // over.
    unit.restart();
  } else if (verb == "take") {
    std::string mac;
    in >> mac;
    auto other = parseMacText(mac);
    if (!other) return fail("usage: take <unit> <mac of another computer>"), true;
    unit.take(*other);
  } else {
    fail("unknown command");
  }
  return true;
}
