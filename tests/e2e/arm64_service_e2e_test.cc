// The arm64 service, as a Raspberry Pi runs it, under qemu's user mode on this machine: the
// pretend desk on a veth pair and the npm network MIDI participant as Pro Tools' computer, no
// local MIDI system. A fader move goes from the desk to Pro Tools and another back to the
// desk's motor; SIGTERM ends the service with status 0.
//
// Not a CTest case of the native build: scripts/test's arm64 stage runs it once the arm64
// service is built, with VANTLOW_SERVICE_ARM64 naming it. It runs as root (the service opens
// the desk's raw Ethernet itself), alone (it takes network MIDI ports).
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/pretend_studio.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/service_environment.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

TEST(Arm64Service, CarriesAFaderMoveBothWaysUnderQemu) {
  const char* service = std::getenv("VANTLOW_SERVICE_ARM64");
  ASSERT_TRUE(service && ::access(service, X_OK) == 0)
      << "VANTLOW_SERVICE_ARM64 must name the arm64 vantlow-service (build-arm64/vantlow-service)";
  // Every piece is there in the stage that runs this: a missing one is a failure, not a skip.
  ASSERT_EQ(VethPair::skipReason(), "");
  ASSERT_EQ(RtpMidiPeer::skipReason(), "");

  TempFolder data;
  auto studio = PretendStudio::start();
  ASSERT_TRUE(studio);
  Config config = studio->config(ownPort(0));
  config.web.port = ownPort(10);  // the page on a port of this test's, not the machine's 7086
  std::ofstream(data.path() / "config.json") << config.encode();
  const auto logs = [&] { return slurpLogs(data.path() / "logs"); };

  ChildProcess::Options options;
  // As root the service would answer `vantlow status` in /run/vantlow; systemd's
  // RUNTIME_DIRECTORY puts the socket in this test's folder instead.
  options.env = serviceEnvironment(data.path());
  // Beside the service in the arm64 build: what lets its desk socket be opened under qemu
  // (tests/arm64/qemu_lock_filter.c).
  const auto lockFilter = std::filesystem::path(service).parent_path() / "libvantlow_qemu_lock_filter.so";
  ASSERT_TRUE(std::filesystem::exists(lockFilter)) << lockFilter;
  auto running = ChildProcess::start(
      "qemu-aarch64-static", {"-E", "LD_PRELOAD=" + lockFilter.string(), service, "--data", data.path().string()},
      options);
  ASSERT_TRUE(running);
  // Emulated, the start takes a few times what it takes natively.
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 120s, "three units online")) << logs();

  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  ASSERT_TRUE(proTools->createSession("pt1", "Pro Tools 1", 0)) << proTools->error();
  ASSERT_TRUE(proTools->invite("pt1", "127.0.0.1", ownPort(0)));
  ASSERT_EQ(proTools->waitConnected("pt1", 60s), "Vantlow 1") << logs();
  ASSERT_TRUE(proTools->waitSynced("pt1", 60s)) << logs();

  // The desk's strip 3 to 512: HUI fader 2, high and low byte.
  proTools->forget("pt1");
  studio->desk->command("fader 0 2 512");
  const auto moved = fromHex("b0 02 40 b0 22 00").value();
  EXPECT_TRUE(eventually(
      [&] {
        auto got = proTools->received("pt1");
        return std::search(got.begin(), got.end(), moved.begin(), moved.end()) != got.end();
      },
      30s, "the desk's fader move at Pro Tools"))
      << hex(proTools->received("pt1"));

  // Pro Tools moves HUI fader 5 to 768: the Main unit's strip 6 motor follows.
  ASSERT_TRUE(proTools->send("pt1", "b0 05 60 b0 25 00"));
  EXPECT_TRUE(eventually([&] { return studio->motor(0, 5) == 768; }, 30s, "strip 6's motor at 768")) << logs();

  ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
  auto exit = running->wait(10s);
  ASSERT_TRUE(exit) << "still running 10 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit << "\n" << logs();
}

}  // namespace
