#pragma once
// An independent network-MIDI participant for tests: the npm `rtpmidi` package, run under
// Node.js by tests/netmidi/peer/peer.js (which lists its JSON-lines commands and events), as
// a child process. One object is one process holding any number of sessions, each named by an
// id the test chooses. When the object goes away the process sends BY to every peer and ends.
//
// What the library does that tests must allow for:
//  - After invite() its first IN leaves 1.5 s later (then every 1.5 s, 40 times at most); its
//    first CK 1.5 s after the connection, then every 10 s. It never re-invites a peer that went
//    away, and never times a peer out: it keeps sending CK and MIDI to a dead one.
//  - It sends MIDI to a peer only once a clock sync with it has finished, in either role: as a
//    responder it starts a CK exchange of its own after each one the initiator completes, so an
//    initiator must answer CK count 0 as well. send() returns how many peers it went to;
//    waitSynced() waits until sending works.
//  - Its CK timestamps carry 32 bits (the upper half is zero). Names in IN/OK end in NUL; the
//    names here come without it.
//  - It answers to the remote control port from its control socket only when that port is even
//    (from its data socket otherwise): give sessions it talks to even control ports.
//  - One send() leaves as one RTP packet where it fits in about 1 KB: every command with a
//    delta time (Z set), running status for repeated channel statuses.
//  - A new connection from the same address and control port replaces an older one (peer.js
//    does this; the library alone would keep both and send everything twice).
//
// Threads: one test thread at a time. Nothing reads the process in the background: every wait
// and query first takes in what the process has written so far.
// Bad input: a command the peer refuses returns false or nothing; error() says why.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChildProcess;

class RtpMidiPeer {
 public:
  using Message = std::vector<uint8_t>;
  // A connected remote session: its name, and the address and control port it speaks from.
  struct Connection {
    std::string peer, address;
    int port = 0;
  };
  // A CK that reached a session: its count (0, 1, 2), sender SSRC, and the port it came to
  // ("control" or "data").
  struct Clock {
    int count = 0;
    uint32_t ssrc = 0;
    std::string channel, peer;
  };

  // Empty when Node.js and the installed npm package are there; else what is missing.
  static std::string skipReason();
  // Starts the process (inside network namespace `ns` when not empty) and waits until it
  // answers; nothing, with the reason in `error`, when it does not.
  static std::unique_ptr<RtpMidiPeer> start(std::string& error, const std::string& ns = {});
  ~RtpMidiPeer();
  RtpMidiPeer(const RtpMidiPeer&) = delete;
  RtpMidiPeer& operator=(const RtpMidiPeer&) = delete;

  // A session listening on all addresses on control port `port` and data port `port` + 1
  // (0: a free even pair); its control port.
  std::optional<int> createSession(const std::string& id, const std::string& name, int port = 0);
  // Session `id` invites the session at host:port (control port). Returns once the peer took
  // the command; the connection comes later (waitConnected).
  bool invite(const std::string& id, const std::string& host, int port);
  // Sends whole MIDI messages (running status allowed) to every connected peer of the session,
  // each message through its own library call, in order; how many peers it went to.
  std::optional<int> send(const std::string& id, const std::vector<uint8_t>& bytes);
  // The same, bytes in hex ("b0 0f 02 b0 2f 40").
  std::optional<int> send(const std::string& id, const std::string& hex);
  // BY to the session's peers; closes it. The id can then be used again.
  bool end(const std::string& id);
  // Every command given so far has run.
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The next connection of the session that this has not returned yet: the peer's name.
  std::optional<std::string> waitConnected(const std::string& id,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next disconnection not returned yet (BY came, end(), or replaced): the peer's name.
  std::optional<std::string> waitDisconnected(const std::string& id,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until a clock sync has finished on the session since the connection waitConnected
  // last returned (since the start when none); the round trip it measured, in ms.
  std::optional<double> waitSynced(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until at least `count` messages have been received on the session (since forget()).
  bool waitMidi(const std::string& id, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `done` holds for the messages received on the session.
  bool waitMidi(const std::string& id, const std::function<bool(const std::vector<Message>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the session received since forget(), in order: one entry per MIDI message, or all
  // bytes run together.
  std::vector<Message> messages(const std::string& id);
  std::vector<uint8_t> received(const std::string& id);
  // Every CK that reached the session since forget().
  std::vector<Clock> clocks(const std::string& id);
  // The peers connected to the session now.
  std::vector<Connection> connections(const std::string& id);
  // Drops what the session received so far (messages and CKs).
  void forget(const std::string& id);

  // Why the last call failed.
  const std::string& error() const { return error_; }
  // Every error the peer reported, in order: refused commands and faults of the library.
  std::vector<std::string> errors();

 private:
  struct Session;
  explicit RtpMidiPeer(std::unique_ptr<ChildProcess> process);

  // Takes in what the process has written so far.
  void drain();
  // Takes in lines until `done` holds (checked first, then after each line) or the timeout
  // passes.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void takeIn(const std::string& line);
  // Writes `lines` (a command of kind `cmd` about session `id`, perhaps followed by a sync)
  // and waits for `answer`: the event of that name about `id`, or the sync numbered `n`. The
  // answer's line, or nothing when the peer refused the command (error_ says why) or did not
  // answer in time.
  std::optional<std::string> run(const std::string& lines, const std::string& cmd, const std::string& id,
                                 const std::string& answer, int n = 0,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Session& session(const std::string& id);

  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::vector<std::string> errors_;
  std::string error_;
  std::string lastLine_;  // the line takeIn() took last
  uint64_t seq_ = 0;      // events taken in so far
  int syncs_ = 0;
};
