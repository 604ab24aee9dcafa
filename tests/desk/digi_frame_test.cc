/*
 * Pins down the desk's Ethernet frame, the splitting of its body into messages, and the
 * announcement a unit sends. A frame is 14 bytes of Ethernet header, 16 of its own header and then
 * the body, filled with zeros up to 60 bytes. The length field tells body from padding, so
 * decoding depends on it. DigiBody then walks the body, and its messages point into the bytes they
 * were read from, which must therefore outlive them. Announce reads and writes fixed fields in the
 * body of frames with their own commands.
 */
#include "desk/digi_frame.h"

#include "core/hex.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes(const char* text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// A desk frame header up to the body: broadcast to 00:a0:7e:01:02:03, counters 7 and 3.
constexpr const char* kHeader = "ff ff ff ff ff ff 00 a0 7e 01 02 03 88 5f";

}  // namespace

TEST(DigiFrame, ShortBodyEncodesToSixtyBytesAndDecodesBack) {
  DigiFrame f;
  f.dst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  f.src = {0x00, 0xA0, 0x7E, 0x01, 0x02, 0x03};
  f.sendCounter = 7;
  f.ackCounter = 3;
  f.retry = 1;
  f.cmd = 0x00;
  f.numCommands = 1;
  f.body = {0x90, 0x10, 0x5C};
  auto wire = f.encode();
  ASSERT_EQ(wire.size(), 60u);
  // 30 header bytes plus the 3 of the body; the rest is padding, checked separately.
  std::vector<uint8_t> head(wire.begin(), wire.begin() + 33);
  // The length 0x13 is 19, the 16 header bytes plus 3 of body. The checksum is 0x90 + 0x10 + 0x5C
  // = 0xFC. Both counters are four bytes, highest byte first.
  EXPECT_EQ(hex(head), std::string(kHeader) +
                           " 00 13 00 fc 00 00 00 07 00 00 00 03 00 01 00 01 90 10 5c");
  for (size_t i = 33; i < 60; ++i) EXPECT_EQ(wire[i], 0) << i;
  // Equality holds only if the 27 padding bytes are left out of the decoded body.
  EXPECT_EQ(DigiFrame::decode(wire), f);
}

TEST(DigiFrame, ChecksumIsTheWrappedBodySum) {
  DigiFrame f;
  // 300 * 255 is 76500, or 0x12AD4, which no longer fits 16 bits; the field keeps 0x2AD4. At 330
  // bytes the frame is past the minimum, so no padding is added.
  f.body.assign(300, 0xFF);
  auto wire = f.encode();
  EXPECT_EQ(wire.size(), 330u);
  EXPECT_EQ(wire[16], 0x2A);
  EXPECT_EQ(wire[17], 0xD4);
}

struct DecodeCase {
  const char* name;
  std::string wire;
  bool decodes;
  const char* body = "";
};

TEST(DigiFrame, DecodeTable) {
  const std::string h = kHeader;
  // The last 12 header bytes, offsets 18 to 29, ending in the command count.
  const std::string counters = " 00 00 00 07 00 00 00 03 00 00 00 01";
  // Length counts the 16 header bytes, so 0x13 leaves a body of 3, 0x10 an empty one, and 0x0f
  // cannot be valid. 0x14 asks for 4 body bytes where only 3 follow.
  const DecodeCase cases[] = {
      {"length bounds the body, padding ignored", h + " 00 13 01 06" + counters + " 90 10 5c 00 00 00", true,
       "90 10 5c"},
      {"length exactly the bytes", h + " 00 12 00 00" + counters + " 01 02", true, "01 02"},
      {"empty body", h + " 00 10 00 00" + counters, true, ""},
      {"29 bytes", h + " 00 10 00 00 00 00 00 07 00 00 00 03 00 00 00", false},
      {"another EtherType", "ff ff ff ff ff ff 00 a0 7e 01 02 03 08 00 00 10 00 00" + counters, false},
      {"length below 16", h + " 00 0f 00 00" + counters, false},
      {"length past the bytes", h + " 00 14 00 00" + counters + " 01 02 03", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = DigiFrame::decode(bytes(c.wire.c_str()));
    ASSERT_EQ(f.has_value(), c.decodes);
    if (f) {
      EXPECT_EQ(hex(f->body), c.body);
      EXPECT_EQ(f->sendCounter, 7u);
      EXPECT_EQ(f->ackCounter, 3u);
      EXPECT_EQ(f->numCommands, 1);
    }
  }
}

TEST(DigiFrame, EveryCutOfAFrameIsRejectedOrKeepsItsBody) {
  DigiFrame f;
  f.src = {0x00, 0xA0, 0x7E, 0, 0, 1};
  f.body = bytes("b0 03 40 23 10 90 10 5c f0 13 00 40 20 00 41 f7 c0 05");
  auto wire = f.encode();
  for (size_t n = 0; n <= wire.size(); ++n) {
    auto cut = DigiFrame::decode({wire.data(), n});
    // The body has 18 bytes, so a cut below 48 loses part of the frame and must be refused. Cuts
    // from 48 to 59 lose only padding and still give the same frame.
    if (n < 30 + f.body.size())
      EXPECT_FALSE(cut) << n;
    else
      EXPECT_EQ(cut, f) << n;
  }
}

// A message in words: "note 10 5c", "cc 03 40", "sysex f0 01 f7", "other c0 05".
std::string describe(const DigiMsg& m) {
  if (auto* n = std::get_if<DigiMsg::Note>(&m.value)) return "note " + hex(std::vector<uint8_t>{n->key, n->velocity});
  if (auto* c = std::get_if<DigiMsg::CC>(&m.value)) return "cc " + hex(std::vector<uint8_t>{c->controller, c->value});
  if (auto* x = std::get_if<DigiMsg::Sysex>(&m.value)) return "sysex " + hex(x->bytes);
  // The last alternative left; std::get throws if a new kind of message is added without a branch
  // above.
  auto& o = std::get<DigiMsg::Other>(m.value);
  // The status is printed here because it tells these messages apart, and data holds one or two
  // bytes depending on it.
  std::vector<uint8_t> all{o.status};
  all.insert(all.end(), o.data.begin(), o.data.end());
  return "other " + hex(all);
}

TEST(ParseBody, Table) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> want;
  };
  // The status decides how many data bytes follow, and they are taken without looking at their top
  // bit: after b0, 90 91 is data. A running status lasts until a sysex, after which bytes are
  // skipped up to the next status. In "f0 01 f7 f7 90 02 03" the second f7 is a status of its own
  // that takes 90 02, and the lone 03 is too short for another message.
  const Case cases[] = {
      {"empty", "", {}},
      {"running status", "b0 03 40 23 10", {"cc 03 40", "cc 23 10"}},
      {"note then sysex", "90 10 5c f0 13 00 40 20 00 41 f7", {"note 10 5c", "sysex f0 13 00 40 20 00 41 f7"}},
      {"data byte first is skipped", "40 90 10 5c", {"note 10 5c"}},
      {"sysex clears running status", "b0 01 02 f0 01 f7 03 04 b0 05 06", {"cc 01 02", "sysex f0 01 f7", "cc 05 06"}},
      {"cut in the middle", "b0 03", {}},
      {"cut after one message", "b0 03 40 23", {"cc 03 40"}},
      {"sysex without end drops the rest", "90 10 5c f0 13 00 b0 01 02", {"note 10 5c"}},
      {"one data byte for C0", "c0 05", {"other c0 05"}},
      {"one data byte for D0 with running status", "d0 05 06", {"other d0 05", "other d0 06"}},
      {"two data bytes for F8", "f8 01 02", {"other f8 01 02"}},
      {"channel nibble dropped", "9f 10 5c bf 01 02", {"note 10 5c", "cc 01 02"}},
      {"data taken whatever their value", "b0 90 91", {"cc 90 91"}},
      {"sysex ends at its first f7", "f0 01 f7 f7 90 02 03", {"sysex f0 01 f7", "other f7 90 02"}},
      {"control change ending the body exactly", "90 10 5c b0 01 02", {"note 10 5c", "cc 01 02"}},
      {"control change, then running status", "bf 01 02 03 04 05", {"cc 01 02", "cc 03 04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the messages read below view these bytes.
    const auto body = bytes(c.body);
    std::vector<std::string> got;
    for (const DigiMsg& m : DigiBody(body)) got.push_back(describe(m));
    EXPECT_EQ(got, c.want);
    // The collected form reads the same messages.
    auto all = parseBody(body);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(all.size(), got.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(describe(all[i]), got[i]);
  }
}

// Messages view the frame's own bytes: nothing is copied between the read buffer and the
// receiver, and a decoded frame's body is the buffer's.
TEST(ParseBody, MessagesViewTheFrameBytes) {
  DigiFrame f;
  f.cmd = FrameCmd::data;
  f.body = bytes("b0 03 40 f0 13 00 41 f7 c0 05");
  const auto wire = f.encode();
  auto view = DigiFrameView::decode(wire);
  ASSERT_TRUE(view);
  // The body starts right after the 14 + 16 header bytes, at the same address as in the buffer,
  // which rules out a copy.
  EXPECT_EQ(view->body.data(), wire.data() + 30);
  EXPECT_EQ(view->body.size(), f.body.size());
  auto within = [&](std::span<const uint8_t> s) {
    return s.data() >= wire.data() && s.data() + s.size() <= wire.data() + wire.size();
  };
  // One sysex and one c0 message make 2. The control change is not counted, as only those two
  // kinds hold a span. A message that is missing or copied elsewhere lowers the count.
  int views = 0;
  for (const DigiMsg& m : DigiBody(view->body)) {
    if (auto* x = std::get_if<DigiMsg::Sysex>(&m.value)) views += within(x->bytes);
    if (auto* o = std::get_if<DigiMsg::Other>(&m.value)) views += within(o->data);
  }
  EXPECT_EQ(views, 2);
  // copy() turns the view into a DigiFrame, which can then be compared with the one encoded.
  EXPECT_EQ(view->copy(), f);
}

namespace {

DigiFrame announcement(uint8_t cmd, std::vector<uint8_t> body) {
  DigiFrame f;
  f.cmd = cmd;
  f.body = std::move(body);
  return f;
}

// host 00:11:22:33:44:55; version "1.2.3"; name field as given; total 33 bytes.
std::vector<uint8_t> announceBody(const char* nameField) {
  // 24 bytes come before the name, so a nine-byte name field gives 33; a longer one makes the body
  // longer.
  auto b = bytes("00 11 22 33 44 55  00 00 00 00 00 00 00 00 00  31 2e 32 2e 33 00 00 00 00");
  auto name = bytes(nameField);
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

}  // namespace

TEST(Announce, Table) {
  struct Case {
    const char* name;
    DigiFrame frame;
    std::optional<Announce> want;
  };
  const Mac host = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto body = announceBody("4d 41 49 4e 55 4e 49 54 00");  // MAINUNIT
  auto shortBody = body;
  // 32 bytes cut the name field short by one, and the whole announcement is refused.
  shortBody.pop_back();
  // The command separates in session (E1) from not in session (E0); any other makes the frame no
  // announcement, whatever its body. The name is read up to the first zero or for nine bytes, and
  // control characters, 7f included, are left out: 46 01 41 44 02 45 7f 52 53 gives FADERS.
  const Case cases[] = {
      {"in session, 33 bytes", announcement(0xE1, body), Announce{host, "1.2.3", "MAINUNIT", true}},
      {"not in session", announcement(0xE0, body), Announce{host, "1.2.3", "MAINUNIT", false}},
      {"32-byte body", announcement(0xE1, shortBody), std::nullopt},
      {"data frame", announcement(0x00, body), std::nullopt},
      {"name ends at zero, junk after", announcement(0xE0, announceBody("4d 41 49 4e 00 55 4e 49 54 41 42")),
       Announce{host, "1.2.3", "MAIN", false}},
      {"control characters dropped", announcement(0xE0, announceBody("46 01 41 44 02 45 7f 52 53")),
       Announce{host, "1.2.3", "FADERS", false}},
      {"name field stops after nine bytes", announcement(0xE0, announceBody("41 42 43 44 45 46 47 48 49 4a")),
       Announce{host, "1.2.3", "ABCDEFGHI", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Announce::parse(c.frame), c.want);
  }
}

TEST(Announce, EncodeLaysOutTheWireFields) {
  const Mac unit = {0x00, 0xA0, 0x7E, 0x01, 0x02, 0x03};
  // Ten characters, one more than the field holds, so the final 1 is lost and no terminating zero
  // fits either.
  const Announce a{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "1.2.3", "FADERPACK1", true};
  const DigiFrame f = a.encode(unit, 7);
  EXPECT_EQ(f.dst, kBroadcast);
  EXPECT_EQ(f.src, unit);
  EXPECT_EQ(f.sendCounter, 7u);
  EXPECT_EQ(f.cmd, 0xE1);
  // 40 bytes in all: the 33 that parse needs and seven zeros after the name.
  EXPECT_EQ(f.body, bytes("00 11 22 33 44 55  00 00 00 00 00 00 00 00 00  31 2e 32 2e 33 00 00 00 00"
                          "  46 41 44 45 52 50 41 43 4b  00 00 00 00 00 00 00"));
  // The name is cut to its nine wire bytes; everything else reads back.
  EXPECT_EQ(Announce::parse(f), (Announce{a.host, "1.2.3", "FADERPACK", true}));
  EXPECT_EQ(Announce::parse(Announce{{}, "2.0", "MAINUNIT", false}.encode(unit)),
            (Announce{{}, "2.0", "MAINUNIT", false}));
}

TEST(MacString, LowerCaseColonSeparated) {
  const Mac mac = {0x00, 0xA0, 0x7E, 0x0B, 0xCD, 0xEF};
  // Each byte keeps two digits, so 0x0B is written 0b.
  EXPECT_EQ(macString(mac), "00:a0:7e:0b:cd:ef");
}
