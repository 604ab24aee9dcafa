#pragma once
// The real vantlow program with a pretend desk, for the end-to-end benches: vantlow (the tray
// program without a display, or the service) as a child with settings of its own that pin the
// desk to the host end of a veth pair, and a FaultyDesk of 1 to 4 units (a Main unit, then Fader
// Packs) on a raw socket at the far end, in the pair's network namespace, run inside this
// process on a thread of its own. `timed` sees every desk frame both ways. Needs root.
//
// Threads: start, command, faders, logs and online are called from one thread (the bench's);
// the desk's socket, reader and queue run on the desk thread, joined by the destructor, which
// then ends vantlow (SIGTERM, waited for).
#include "desk/bpf_transport.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/timed_transport.h"
#include "tests/support/veth.h"
#include "tools/fake-desk/faulty_desk.h"

#include <sys/types.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ProgramRig {
 public:
  struct Options {
    std::string binary;   // vantlow or vantlow-service
    bool service = false; // the service takes its data folder on the command line
    int units = 1;
    // The first network MIDI port; 0 leaves network MIDI off, as the JACK runs measure the
    // local MIDI system alone.
    int networkPort = 0;
  };

  ProgramRig() = default;
  ~ProgramRig();
  ProgramRig(const ProgramRig&) = delete;
  ProgramRig& operator=(const ProgramRig&) = delete;

  // Starts both and waits up to 60 s for every unit online; false, with `why`, when not.
  bool start(const Options& options);
  std::string why;

  // Everything vantlow has logged so far, and how many units it has logged online.
  std::string logs() const;
  int online() const;
  // Runs one fake-desk command on the desk's queue.
  void command(const std::string& line);
  // The desk's newest motor position of each strip of each unit, by MAC.
  std::map<Mac, std::vector<int>> faders();
  // The program's data folder (the service's, or the tray's "Vantlow").
  std::filesystem::path dataFolder() const { return data_.path() / "Vantlow"; }

  pid_t pid = -1;
  std::vector<Mac> macs;
  std::unique_ptr<TimedTransport> timed;

 private:
  bool startDesk(int units);

  TempFolder data_;
  std::unique_ptr<ChildProcess> vantlow_;
  std::unique_ptr<VethPair> pair_;
  std::vector<UnitSpec> fakeUnits_;
  boost::asio::io_context io_;
  std::unique_ptr<BPFTransport> wire_;
  std::unique_ptr<FaultyDesk> desk_;
  std::FILE* deskOut_ = nullptr;
  std::thread deskThread_;
};
