#pragma once
// A studio whose two computers find each other by mDNS, for the pairing runs (the end-to-end
// test and bench/netmidi_pairing_bench): two hosts on one link, each a network namespace with
// its own bus and avahi-daemon (tests/support/mdns_host.h).
//   - Host a is the computer beside the desk: the real vantlow runs inside its namespace, on
//     its bus (so its network MIDI, its publisher and its browser are all on host a), in tray
//     mode with no display and no local MIDI system; the pretend desk (fake-desk, three units)
//     is on a veth pair whose host end is in host a's namespace too.
//   - Host b is the pretend Mac: the npm network MIDI participant inside b's namespace with
//     sessions "Pro Tools 1" to "Pro Tools 4" on even control ports, each published on host b
//     by avahi-publish, as the Mac's Network MIDI would.
// The settings pair "Vantlow k" with "vantlow-b: Pro Tools k" and invite nobody by address,
// so only the pairing can connect the two.
//
// Needs root, avahi-daemon, avahi-utils, dbus-daemon and Node.js with the npm participant;
// skipReason() says what is missing. One thread; every wait has a deadline.
#include "core/config.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/mdns_host.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

class PairedStudio {
 public:
  static constexpr const char* kType = "_apple-midi._udp";
  static constexpr int kSessions = 4;

  // Why the studio cannot be set up here, or empty when it can.
  static std::string skipReason() {
    if (auto why = mdnsSkipReason(); !why.empty()) return why;
    if (auto why = VethPair::skipReason(); !why.empty()) return why;
    return RtpMidiPeer::skipReason();
  }

  // Our session k's partner as the setting names it: "vantlow-b: Pro Tools k".
  std::string partner(int k) const { return hostLabel() + ": " + macName(k); }
  static std::string macName(int k) { return "Pro Tools " + std::to_string(k + 1); }
  static std::string macId(int k) { return "pt" + std::to_string(k + 1); }
  std::string hostLabel() const { return b.hostName().substr(0, b.hostName().size() - std::string(".local").size()); }

  // Links the hosts, starts their daemons, the desk and vantlow (`cloudURL`: where its
  // assistant link goes), and waits until the desk's three units are online. False, with the
  // reason in error, when something did not come up.
  bool start(const std::string& cloudURL) {
    if (!a.up() || !b.up() || !link(a, b)) return fail("could not link two network namespaces");
    for (MdnsHost* h : {&a, &b})
      if (!h->startBus() || !h->startDaemon())
        return fail("could not start the bus and avahi-daemon of " + h->hostName());
    deskLink = VethPair::create(a.ns());
    if (!deskLink) return fail("could not make the desk's veth pair");
    ChildProcess::Options deskOptions;
    deskOptions.ns = deskLink->ns;
    deskOptions.outFile = data.path() / "desk.txt";  // nobody reads it as it comes
    desk =
        ChildProcess::start(FAKE_DESK,
                            {"--iface", deskLink->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT",
                             "--unit", "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"},
                            deskOptions);
    if (!desk) return fail("could not start fake-desk");

    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = deskLink->host;
    config.cloudURL = cloudURL;
    config.ptslEnabled = false;
    for (int k = 0; k < kSessions; ++k) config.networkMidi.pair["Vantlow " + std::to_string(k + 1)] = partner(k);
    std::filesystem::create_directories(data.path() / "Vantlow");
    data.write("Vantlow/config.json", config.encode());
    ::unsetenv("DISPLAY");
    ChildProcess::Options options;
    options.ns = a.ns();
    // No local MIDI system: a JACK server name nobody runs.
    options.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + a.bus(), "XDG_DATA_HOME=" + data.path().string(),
                   "JACK_DEFAULT_SERVER=vantlow-none-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"};
    vantlow = ChildProcess::start(VANTLOW, {}, options);
    if (!vantlow) return fail("could not start vantlow");
    if (!eventually([&] { return count(logs(), " ONLINE (") == 3; }, std::chrono::seconds(90)))
      return fail("the desk's three units did not come online");
    return true;
  }

  // The pretend Mac starts (again): a new participant process whose sessions listen on ports
  // of this round's own, each published on host b, "Pro Tools 1" last. False, with the reason
  // in error, when it could not.
  bool startMac() {
    mac = RtpMidiPeer::start(error, b.ns());
    if (!mac) return false;
    for (int k = 0; k < kSessions; ++k)
      if (!mac->createSession(macId(k), macName(k), macPort(k))) return fail("participant: " + mac->error());
    for (int k = kSessions - 1; k >= 0; --k) {
      published[size_t(k)] = b.publish(macName(k), kType, macPort(k));
      if (!published[size_t(k)]) return fail("avahi-publish did not establish " + macName(k));
    }
    return true;
  }
  // The pretend Mac's network MIDI goes away: the participant says goodbye (BY) and ends, the
  // services are withdrawn. The next startMac() uses other ports.
  void stopMac() {
    mac.reset();
    for (auto& p : published) p.stop();
    ++round_;
  }
  // Session k's control port in this round.
  int macPort(int k) const { return 5104 + 100 * round_ + 2 * k; }

  // True once the desk's fader move (strip 3 of the first unit, touched) has reached the
  // Mac's session 1: HUI touch and fader bytes.
  bool deskMoveArrives(std::chrono::milliseconds limit) {
    static const std::vector<uint8_t> touched{0xb0, 0x0f, 0x02, 0xb0, 0x2f, 0x40};
    mac->forget(macId(0));
    desk->command("touch 0 2 1");
    desk->command("fader 0 2 512");
    const bool arrived = eventually(
        [&] {
          auto got = mac->received(macId(0));
          return std::search(got.begin(), got.end(), touched.begin(), touched.end()) != got.end() &&
                 std::search(got.begin(), got.end(), kMoved.begin(), kMoved.end()) != got.end();
        },
        limit);
    desk->command("touch 0 2 0");
    return arrived;
  }
  static inline const std::vector<uint8_t> kMoved{0xb0, 0x02, 0x40, 0xb0, 0x22, 0x00};  // strip 3 to 512

  std::string logs() const { return slurpLogs(data.path() / "Vantlow" / "logs"); }

  MdnsHost a{"a"}, b{"b"};
  TempFolder data;
  std::unique_ptr<VethPair> deskLink;
  std::unique_ptr<ChildProcess> desk, vantlow;
  std::unique_ptr<RtpMidiPeer> mac;
  std::array<Daemon, kSessions> published;
  std::string error;

 private:
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  int round_ = 0;
};
