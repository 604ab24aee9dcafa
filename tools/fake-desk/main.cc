// fake-desk: a pretend ProControl desk on raw Ethernet, for tests, benchmarks and for trying
// Vantlow without a desk. See --help; commands arrive on standard input, one per line, and
// every event is printed on standard output (tools/fake-desk/faulty_desk.h).

#include "core/log.h"
#include "desk/bpf_transport.h"
#include "tools/fake-desk/faulty_desk.h"

#include <boost/asio/post.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// The option names are repeated by hand in main's chain of comparisons, so a new option has to be
// added in both places.
constexpr const char* kUsage = R"(usage: fake-desk --iface NAME --unit MAC[,NAME[,VERSION]] [--unit ...]
                 [--announce-ms N] [--drop-in P] [--drop-out P] [--dup-out P]
                 [--delay-share P] [--delay-ms N] [--jitter-in-ms N] [--jitter-out-ms N]
                 [--seed N] [--quiet]

Pretends to be desk units on the Ethernet interface NAME. Each unit announces itself, accepts
a wake from the host, acknowledges and prints what the host sends, and sends what it is told.
P is a share between 0 and 1 of frames dropped/duplicated/delayed (by --delay-ms). Jitter
delays every frame coming in or going out by a random 0 to N ms, keeping their order (a queue
on the way); frames delayed by --delay-ms fall behind later ones. --quiet leaves out the
rx and msg lines (long runs); stats and faders still answer.

Commands (standard input; <unit> is an index from 0 or a MAC):
  send <unit> <hex> [<hex> ...]   queue messages (one hex word each, e.g. 900942)
  fader <unit> <strip> <value>    a fader move, value 0-1023
  touch <unit> <strip> <0|1>      fader touch released/pressed
  sweep <unit> <rounds>           touch strips 1-8, move each <rounds> times (values 0-511),
                                  release them
  button <unit> <button> <zone> <0|1>
  raw <unit> <cmd> <host|bcast|MAC> [body-hex]   one frame as given, counters 0
  announce <unit>                 announce now
  leave <unit>                    drop out of session (announces 0xE0)
  take <unit> <MAC>               announce a session with another computer
  restart <unit>                  power cycle: out of session, counters from 0, announces
  silent <unit> <0|1>             stop/resume answering and announcing
  set <drop-in|drop-out|dup-out|delay-share|delay-ms|jitter-in-ms|jitter-out-ms> <value>
  stats                           one stats line per unit
  faders <unit>                   the newest motor position per strip
  sync <token>                    prints "sync <token>" once earlier commands are done
  quit

Output lines: ready, rx, msg, session, acked, gaveup, stats, faders, sync, error.
)";

}  // namespace

// Fills the settings from the arguments, builds the desk on its transport, then lends this thread
// to the io_context until a command returns false. A bad command line ends with status 2, a
// transport that does not start with 1.
int main(int argc, char** argv) {
  std::string iface;
  std::vector<UnitSpec> units;
  DeskFaults faults;
  long announceMs = 1000;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the current one. It moves i itself through the reference capture,
    // so the loop does not read the value as an option; call it once per option. A missing value
    // ends the program here.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--iface") {
      iface = value();
    } else if (arg == "--unit") {
      std::string spec = value();
      UnitSpec u;
      auto comma = spec.find(',');
      // With no comma, find gives npos and substr takes the whole text.
      // "00:a0:7e:00:00:01,Main,2.0" splits into the MAC, name "Main" and version "2.0"; without
      // the last part the version stays "1.0", and without a name that stays empty.
      auto mac = parseMacText(spec.substr(0, comma));
      if (!mac) {
        std::cerr << "bad MAC in --unit " << spec << "\n";
        return 2;
      }
      u.mac = *mac;
      if (comma != std::string::npos) {
        std::string rest = spec.substr(comma + 1);
        auto second = rest.find(',');
        u.name = rest.substr(0, second);
        if (second != std::string::npos) u.version = rest.substr(second + 1);
      }
      units.push_back(u);
    } else if (arg == "--announce-ms") {
      announceMs = std::stol(value());
    } else if (arg == "--drop-in") {
      faults.dropIn = std::stod(value());
    } else if (arg == "--drop-out") {
      faults.dropOut = std::stod(value());
    } else if (arg == "--dup-out") {
      faults.dupOut = std::stod(value());
    } else if (arg == "--delay-share") {
      faults.delayShare = std::stod(value());
    } else if (arg == "--delay-ms") {
      faults.delay = std::chrono::milliseconds(std::stol(value()));
    } else if (arg == "--jitter-in-ms") {
      faults.jitterIn = std::chrono::milliseconds(std::stol(value()));
    } else if (arg == "--jitter-out-ms") {
      faults.jitterOut = std::chrono::milliseconds(std::stol(value()));
    } else if (arg == "--quiet") {
      faults.quiet = true;
    } else if (arg == "--seed") {
      seed = static_cast<unsigned>(std::stoul(value()));
    } else {
      std::cerr << "unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (iface.empty() || units.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  Log::echo = false;
  boost::asio::io_context io;
  // Keeps io.run() from returning while nothing is queued, for example after standard input has
  // ended. Only io.stop() ends the run.
  auto work = boost::asio::make_work_guard(io);
  BPFTransport transport(iface);
  // The desk keeps references to io and transport, so both are declared first. It is built before
  // the transport starts so that it is in place when the first frame comes in.
  FaultyDesk desk(io, transport, iface, units, faults, std::chrono::milliseconds(announceMs), seed, stdout);
  if (auto started = transport.start(); !started) {
    std::cout << "error " << started.error().description() << std::endl;
    return 1;
  }
  auto mac = transport.mac(iface);
  // Handlers wait for io.run() below, so this line comes ahead of the desk's own events. The mac
  // value is left blank when the transport has none for the interface.
  std::cout << "ready iface=" << iface << " mac=" << (mac ? macString(*mac) : "") << std::endl;
  // Posted before the reader thread exists, so the desk starts ahead of the first command.
  boost::asio::post(io, [&] { desk.start(); });

  // Standard input is read on its own thread; each line runs on the io_context. End of input
  // leaves the desk running (it may be started with nothing on standard input).
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // The line is captured by copy because the loop overwrites it, perhaps before the handler
      // runs.
      boost::asio::post(io, [&desk, &io, line] {
        if (!desk.command(line)) io.stop();
      });
    }
  });
  // The reader may be blocked in getline when "quit" is handled, so joining it could wait forever.
  reader.detach();
  io.run();
  // _Exit flushes no streams and runs no destructors, hence the flush first. Leaving that way
  // keeps io and desk from being destroyed while the detached reader may still use them.
  std::fflush(stdout);
  std::_Exit(0);
}
