#pragma once
// A pretend desk on raw Ethernet: one or more PretendUnits (given MACs and names) that speak
// the session protocol from the desk's side over any FrameTransport (the protocol is
// PretendUnit's: announcing, wakes, acknowledgements, copies, stop-and-wait with re-sends every
// 100 ms up to 5 times). This layer drives the units' time (a 10 ms tick, announcements every
// `announceEvery`), reads commands and adds faults on demand: a share of frames dropped on the
// way in or out, duplicated or delayed, and a random delay of every frame each way (jitter: 0
// to N ms, in order, as in a busy switch's queue; frames of the --delay-ms share wait that much
// more and fall behind later ones). A silent unit answers and announces nothing.
//
// Every event is printed as one line of words and key=value pairs (see the tool's --help):
//   rx unit=<mac> cmd=<xx> send=<n> ack=<n> retry=<n> n=<n> body=<hex> [dropped=1]
//   msg unit=<mac> ctr=<n> bytes=<hex>      one host message, delivered once, in order
//   session unit=<mac> host=<mac>           a wake was accepted
//   acked unit=<mac> ctr=<n>                the host acknowledged one of our data frames
//   gaveup unit=<mac> ctr=<n>               no acknowledgement after the fifth re-send
//   faders unit=<mac> <v0> … <v31>          newest motor position per strip (-1: none yet)
//   stats unit=<mac> in=<n> out=<n> delivered=<n> queued=<n> online=<0|1> dropped-in=<n>
//         dropped-out=<n> resent=<n> copies=<n> gaveup=<n>
// Hex in these lines has no blanks.
//
// Threads: everything runs on the io_context given at creation; post commands and frames
// there (the transport's onFrame is installed to do so). Not copyable.

#include "desk/frame_transport.h"
#include "selftest/pretend_unit.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

// One unit as the command line gives it.
struct UnitSpec {
  Mac mac{};
  std::string name;
  std::string version = "1.0";
};

struct DeskFaults {
  double dropIn = 0, dropOut = 0, dupOut = 0, delayShare = 0;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitterIn{0}, jitterOut{0};  // every frame waits 0 to N ms
  bool quiet = false;  // no rx and msg lines (for long runs); the counts still go on
};

class FaultyDesk {
 public:
  FaultyDesk(boost::asio::io_context& io, FrameTransport& transport, std::string iface,
             const std::vector<UnitSpec>& units, DeskFaults faults, std::chrono::milliseconds announceEvery,
             unsigned seed, std::FILE* out);
  FaultyDesk(const FaultyDesk&) = delete;
  FaultyDesk& operator=(const FaultyDesk&) = delete;

  // Starts the 10 ms tick (announcements, re-sends). On the io_context.
  void start();

  // One command line; false for "quit". Unknown or malformed commands print "error <text>".
  bool command(const std::string& line);

  void receive(const DigiFrame& frame);

 private:
  // A unit and what the faults did to it.
  struct Station {
    PretendUnit unit;
    bool silent = false;
    uint64_t framesIn = 0, framesOut = 0, droppedIn = 0, droppedOut = 0;
  };

  Station* stationNamed(const std::string& ref);
  void transmit(Station& station, const DigiFrame& frame);
  void tick();
  void print(const std::string& line);
  bool chance(double share);
  // How long the next frame one way waits: 0 to `most`, and never less than the one before it
  // (`due`, that way's queue).
  std::chrono::steady_clock::duration jitter(std::chrono::milliseconds most,
                                             std::chrono::steady_clock::time_point& due);
  void later(std::chrono::steady_clock::duration wait, std::function<void()> job);

  boost::asio::io_context& io_;
  FrameTransport& transport_;
  std::string iface_;
  std::vector<Station> stations_;  // made whole at creation: the units' callbacks point into it
  DeskFaults faults_;
  std::chrono::milliseconds announceEvery_;
  std::chrono::steady_clock::time_point lastAnnounce_;
  std::chrono::steady_clock::time_point inDue_, outDue_;
  std::mt19937 random_;
  std::FILE* out_;
  boost::asio::steady_timer timer_;
};

// "00:a0:7e:00:00:01" → bytes.
std::optional<Mac> parseMacText(const std::string& text);
