#pragma once
// The end-to-end bench's modes, by family (each family a file of bench/e2e/), and what they
// share: the real program in a ProgramRig, fader moves timed through it one at a time. Every
// mode prints its figures with bench::result and returns the program's exit status (1 when the
// rig or a peer did not come up, with a note saying why).
#include "tests/support/program_rig.h"
#include "tests/support/rtp_midi_peer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A line on standard error, with the time.
void note(const std::string& text);

// The rig's options for the tray program (or VANTLOW_BIN, when set) or the service.
ProgramRig::Options tray(int units, int networkPort = 0);
ProgramRig::Options service(int units, int networkPort);
// Starts the rig, with a note when it does not start.
bool startRig(ProgramRig& rig, const ProgramRig::Options& options);

// `name`_p50_us, _p99_us and _max_us of `us` (nothing when empty).
void percentiles(const std::string& name, std::vector<double> us);

// Pro Tools' fader moves (`send(strip, value)`), one at a time, each until the desk reads a
// data frame moving that strip: `name`_p50_us … and `name`_lost.
void toDesk(ProgramRig& rig, int events, const std::string& name, const std::function<void(int, int)>& send);

// The npm participant as Pro Tools' computer, session "pt" connected to Vantlow 1 at `port`
// and its clock in sync; nothing (and a note) when it does not get there.
std::unique_ptr<RtpMidiPeer> benchMac(int port);

// Desk → RTP: a fader move of unit 0 in a data frame, until the participant has the strip's low
// half; `events` moves, or as many as fit in `limit` when it is set. With `others`, the other
// units' faders move between the measured ones, as a busy desk's do. `name`_p50_us …,
// `name`_lost and `name`_events.
void deskToRtp(ProgramRig& rig, RtpMidiPeer& mac, int events, std::optional<std::chrono::seconds> limit,
               const std::string& name, int others = 0);

// Network MIDI only: the JACK runs' server name is taken away from the program.
void withoutJack();

// latency.cc: desk ↔ Pro Tools one event at a time, through JACK and through network MIDI.
int latency(int events);
int netLatency(int events);
int jackStall(int events);
// load.cc: Pro Tools' bursts through JACK.
int load(int seconds);
int repaint(int rounds);
// idle.cc: nothing moving.
int idle(int seconds);
int netIdle(int seconds);
int serviceIdle(int seconds);
// webview.cc: the page open in a browser.
int webView(int seconds);

}  // namespace e2e
