// Arbitrary datagrams as a network MIDI session receives them: the session-command decoder and
// the RTP MIDI decoder, whose commands go through a sysex joiner, and the recovery journal the
// datagram carries. What decodes must encode back to the same thing: a session command exactly,
// the complete messages of an RTP MIDI datagram after encoding them again (at a bound taken from
// the input, with a journal of our own on every datagram) and reading them back, and the journal
// as far as it reads: written again from what was read, chapter by chapter and log by log, it
// reads the same. A receiver repairs from it without a fault.
#include "netmidi/apple_midi.h"
#include "netmidi/journal_receiver.h"
#include "netmidi/journal_sender.h"
#include "netmidi/recovery_journal.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace RecoveryJournal;

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameChannel(const ChannelJournal& a, const ChannelJournal& b) {
  if (a.s != b.s || a.channel != b.channel || a.h != b.h || a.toc != b.toc) return false;
  for (size_t c = 0; c < kChapters; ++c)
    if (!std::ranges::equal(a.chapters[c], b.chapters[c])) return false;
  return true;
}

// The journal written again as it was read: containers, bits and chapters' bytes.
void rewriteWhole(const Journal& j, std::vector<uint8_t>& out) {
  Writer w(out);
  w.begin(j.checkpoint, j.h);
  if (j.system) {
    w.beginSystem();
    for (size_t c = 0; c < kSystemChapters; ++c)
      if (j.system->has(static_cast<SystemChapter>(c)))
        w.systemChapter(static_cast<SystemChapter>(c), j.system->chapters[c]);
    w.endSystem(j.system->s);
  }
  for (const auto& cj : j.channelJournals()) {
    w.beginChannel(cj.channel, cj.h);
    for (size_t c = 0; c < kChapters; ++c)
      if (cj.has(static_cast<Chapter>(c))) w.chapter(static_cast<Chapter>(c), cj.chapters[c]);
    w.endChannel(cj.s);
  }
  w.finish(j.s);
}

std::vector<SysexLog> sysexLogs(std::span<const uint8_t> x) {
  std::vector<SysexLog> logs;
  size_t at = 0;
  SysexLog log;
  while (at < x.size() && readSysexLog(x, at, log)) logs.push_back(log);
  return logs;
}

// The logs of the chapters the receiver reads, written again from their fields alone, read the
// same fields.
void rewriteLogs(const Journal& j) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.begin(j.checkpoint);
  std::vector<SysexLog> x;
  if (j.system && j.system->has(SystemChapter::X)) {
    x = sysexLogs(j.system->chapter(SystemChapter::X));
    // FIRST is written in the fewest bytes of its 28 bits; DATA needs a byte.
    for (auto& log : x) {
      if (log.first) log.first = *log.first & 0x0FFFFFFF;
      log.hasData = log.hasData && !log.data.empty();
    }
    w.beginSystem();
    w.chapterX(x);
    w.endSystem();
  }
  struct Logs {
    uint8_t channel;
    std::vector<ControllerLog> c;
    std::vector<PressureLog> a;
    std::vector<NoteExtraLog> e;
    std::vector<NoteLog> n;
    std::vector<uint8_t> off;
    bool b = true, hasN = false;
  };
  std::vector<Logs> channels;
  for (const auto& cj : j.channelJournals()) {
    Logs l{cj.channel, {}, {}, {}, {}, {}};
    if (cj.has(Chapter::C))
      for (size_t i = 0; i < controllerLogCount(cj.chapter(Chapter::C)); ++i)
        l.c.push_back(controllerLog(cj.chapter(Chapter::C), i));
    if (cj.has(Chapter::A))
      for (size_t i = 0; i < pressureLogCount(cj.chapter(Chapter::A)); ++i)
        l.a.push_back(pressureLog(cj.chapter(Chapter::A), i));
    if (cj.has(Chapter::E))
      for (size_t i = 0; i < noteExtraLogCount(cj.chapter(Chapter::E)); ++i)
        l.e.push_back(noteExtraLog(cj.chapter(Chapter::E), i));
    if (cj.has(Chapter::N)) {
      const auto n = noteChapter(cj.chapter(Chapter::N));
      l.hasN = true;
      l.b = n.b;
      for (size_t i = 0; i < n.logCount(); ++i) l.n.push_back(n.log(i));
      for (uint8_t note = 0; note < 128; ++note)
        if (n.off(note)) l.off.push_back(note);
      // 128 logs leave no room for note-off bits in the header's coding.
      if (l.n.size() == kMaxLogs) l.off.clear();
    }
    channels.push_back(l);
    w.beginChannel(l.channel);
    if (!l.c.empty()) w.chapterC(l.c);
    if (l.hasN) w.chapterN(l.b, l.n, l.off);
    if (!l.e.empty()) w.chapterE(l.e);
    if (!l.a.empty()) w.chapterA(l.a);
    w.endChannel();
  }
  w.finish();
  Journal again;
  check(decode(out, again) && again.complete && again.checkpoint == j.checkpoint);
  if (!x.empty()) {
    check(again.system.has_value());
    const auto back = sysexLogs(again.system->chapter(SystemChapter::X));
    check(back.size() == x.size());
    const bool all = std::ranges::all_of(x, [](const SysexLog& l) { return l.s; });
    for (size_t i = 0; i < x.size(); ++i) {
      SysexLog want = x[i];
      if (i == 0) want.s = all;  // the first log's S is the chapter's
      // DATA is compared as data: the writer sets the last byte's high bit and clears the rest.
      check(back[i].s == want.s && back[i].tcount == want.tcount && back[i].count == want.count &&
            back[i].first == want.first && back[i].list == want.list && back[i].status == want.status &&
            back[i].hasData == want.hasData && back[i].data.size() == (want.hasData ? want.data.size() : 0));
    }
  }
  check(again.channelCount == channels.size());
  for (size_t k = 0; k < channels.size(); ++k) {
    const auto& cj = again.channels[k];
    const auto& l = channels[k];
    check(cj.channel == l.channel);
    if (!l.c.empty())
      for (size_t i = 0; i < l.c.size(); ++i) check(controllerLog(cj.chapter(Chapter::C), i) == l.c[i]);
    if (!l.a.empty())
      for (size_t i = 0; i < l.a.size(); ++i) check(pressureLog(cj.chapter(Chapter::A), i) == l.a[i]);
    if (!l.e.empty())
      for (size_t i = 0; i < l.e.size(); ++i) check(noteExtraLog(cj.chapter(Chapter::E), i) == l.e[i]);
    if (l.hasN) {
      const auto n = noteChapter(cj.chapter(Chapter::N));
      check(n.b == l.b && n.logCount() == l.n.size());
      for (size_t i = 0; i < l.n.size(); ++i) check(n.log(i) == l.n[i]);
      for (uint8_t note = 0; note < 128; ++note) check(n.off(note) == (std::ranges::find(l.off, note) != l.off.end()));
    }
  }
}

void journalRoundTrip(std::span<const uint8_t> bytes) {
  Journal j;
  if (!decode(bytes, j)) {
    check(bytes.size() < kHeaderBytes);
    return;
  }
  check(j.size <= bytes.size());
  std::vector<uint8_t> out;
  rewriteWhole(j, out);
  Journal again;
  check(decode(out, again) && again.complete);
  check(again.checkpoint == j.checkpoint && again.s == j.s && again.h == j.h);
  check(again.channelCount == j.channelCount && again.system.has_value() == j.system.has_value());
  for (size_t i = 0; i < j.channelCount; ++i) check(sameChannel(again.channels[i], j.channels[i]));
  if (j.system) {
    check(again.system->s == j.system->s && again.system->toc == j.system->toc);
    for (size_t c = 0; c < kSystemChapters; ++c)
      check(std::ranges::equal(again.system->chapters[c], j.system->chapters[c]));
  }
  rewriteLogs(j);
  JournalReceiver receiver;
  receiver.repair(j, [](std::span<const uint8_t> m) { check(!m.empty()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> datagram(data, size);
  if (auto command = AppleMidi::decode(datagram)) {
    auto again = AppleMidi::decode(AppleMidi::encode(*command));
    if (!again || !(*again == *command)) std::abort();
  }
  // The journal codec on its own, from the first byte.
  journalRoundTrip(datagram);
  auto packet = decodeRtpMidi(datagram);
  if (!packet) return 0;
  if (packet->journal) journalRoundTrip(packet->journalBytes());

  SysexJoiner joiner;
  std::vector<uint8_t> group;
  for (const auto& c : packet->commands()) {
    if (c.bytes.empty()) std::abort();
    auto message = joiner.take(c.bytes);
    // The encoder leaves the undefined F4 and F5 out.
    if (message && message->front() != 0xF4 && message->front() != 0xF5)
      group.insert(group.end(), message->begin(), message->end());
  }

  // Sent again with a journal of our own on every datagram.
  static JournalSender sender;  // large: made once, reset for each input
  sender.reset(packet->seq);
  uint16_t seq = packet->seq;
  RtpMidiEncoder encoder;
  SysexJoiner back;
  std::vector<uint8_t> received;
  const auto datagrams = encoder.encode(seq, packet->timestamp, packet->ssrc, group, 16 + size % 1100, &sender);
  for (size_t i = 0; i < datagrams.size(); ++i) {
    auto read = decodeRtpMidi(datagrams[i]);
    if (!read || read->seq != static_cast<uint16_t>(packet->seq + i) || read->ssrc != packet->ssrc || !read->journal)
      std::abort();
    Journal j;
    check(decode(read->journalBytes(), j) && j.complete && j.size == read->journalBytes().size());
    check(j.checkpoint == packet->seq);  // no feedback: the history runs from the first packet
    for (const auto& c : read->commands())
      if (auto message = back.take(c.bytes)) received.insert(received.end(), message->begin(), message->end());
  }
  if (received != group || back.dropped() != 0) std::abort();
  return 0;
}
