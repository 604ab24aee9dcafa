/*
 * Compares the bytes built for the desk's faders, V-pot rings, counter and scribble strips with
 * the expected wire text, and checks the seven-segment character set. The encoders take ordinary
 * numbers and text and must keep out-of-range input within the message, by clamping, masking,
 * cutting or padding. The counter takes segment patterns rather than characters, so its rows pass
 * their text through Seg7 first.
 */
#include "desk/digi_enc.h"

#include "core/hex.h"

#include <gtest/gtest.h>

namespace {

// Patterns come out in reading order; putting the rightmost digit first is left to
// DigiEnc::counter.
std::vector<uint8_t> glyphs(std::string_view text) {
  std::vector<uint8_t> out;
  for (char c : text) out.push_back(Seg7::glyph(c));
  return out;
}

// scribbleInto over a buffer that held another, longer message.
std::vector<uint8_t> scribbledOver(std::vector<uint8_t> out, uint8_t family, int address, std::string_view text,
                                   int width) {
  // The buffer arrives with 47 bytes in it and must end with exactly the 15 of the new message, so
  // old contents have to be replaced and not just overwritten from the front.
  DigiEnc::scribbleInto(out, family, address, text, width);
  return out;
}

struct EncodeCase {
  const char* name;
  std::vector<uint8_t> got;
  const char* want;
};

}  // namespace

TEST(DigiEnc, Table) {
  // Fader 300 is 37 * 8 + 4: coarse 25, and the 4 shifted into the high bits of the fine byte
  // gives 40. A ring mask sends bit 0 as 0x40 in the address byte and the other 14 bits as two
  // 7-bit halves, high half first: 0x4002 >> 1 is 0x2001, sent as 40 01.
  const EncodeCase cases[] = {
      {"fader 512 on strip 2", DigiEnc::fader(2, 512), "b0 02 40 22 00"},
      {"fader 1023 on strip 0", DigiEnc::fader(0, 1023), "b0 00 7f 20 70"},
      {"fader above 1023 clamps", DigiEnc::fader(0, 5000), "b0 00 7f 20 70"},
      {"fader below 0 clamps", DigiEnc::fader(3, -7), "b0 03 00 23 00"},
      {"fader 300 keeps the low three bits", DigiEnc::fader(4, 300), "b0 04 25 24 40"},
      {"fader strip index wraps at 32", DigiEnc::fader(33, 0), "b0 01 00 21 00"},
      {"ring LED 1 lives in the address byte", DigiEnc::ring(0, 0, 1), "f0 13 00 00 40 00 00 f7"},
      {"ring all 15 LEDs", DigiEnc::ring(0, 5, 0x7FFF), "f0 13 00 00 45 7f 7f f7"},
      {"ring mask bits above 15 ignored", DigiEnc::ring(1, 0x47, 0xFFFF8000), "f0 13 01 00 07 00 00 f7"},
      {"ring LED 2 and LED 15", DigiEnc::ring(0, 1, 0x4002), "f0 13 00 00 01 40 01 f7"},
      {"counter 12345678 rightmost digit first", DigiEnc::counter(0, 9, glyphs("12345678"), 0),
       "f0 13 00 30 09 00 7f 70 5f 5b 33 79 6d 30 f7"},
      {"counter with 3 digits pads on the right", DigiEnc::counter(1, 25, glyphs("12-"), 0x82),
       "f0 13 01 30 19 02 00 00 00 00 00 01 6d 30 f7"},
      {"counter with 9 digits keeps the first 8", DigiEnc::counter(0, 9, glyphs("123456789"), 0),
       "f0 13 00 30 09 00 7f 70 5f 5b 33 79 6d 30 f7"},
      {"scribble Vox width 8", DigiEnc::scribble(0, 3, "Vox", 8), "f0 13 00 40 03 00 56 6f 78 20 20 20 20 20 f7"},
      {"scribble accents become blanks", DigiEnc::scribble(1, 0x83, "Café é", 4), "f0 13 01 40 03 00 43 61 66 20 f7"},
      {"scribble cut at width", DigiEnc::scribble(0, 0, "Guitars", 4), "f0 13 00 40 00 00 47 75 69 74 f7"},
      {"scribble control character", DigiEnc::scribble(0, 0, "a\tb~", 4), "f0 13 00 40 00 00 61 20 62 7e f7"},
      {"scribble written over a longer message",
       scribbledOver(DigiEnc::scribble(1, 9, "Lead Vocal", 40), 0, 3, "Vox", 8),
       "f0 13 00 40 03 00 56 6f 78 20 20 20 20 20 f7"},
      {"keepalive", DigiEnc::keepalive, "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(c.got), c.want);
  }
}

TEST(DigiEnc, ScribbleIsWidthPlusSevenBytes) {
  // Six bytes before the text and the closing f7 make seven, even at width 0. At 40 the ten
  // characters are padded with 30 blanks.
  for (int width : {0, 4, 8, 40}) EXPECT_EQ(DigiEnc::scribble(0, 0, "Lead Vocal", width).size(), size_t(width + 7));
}

TEST(Seg7, GlyphTable) {
  // The counter's character set as the segments draw it; bit 7 is never set.
  const std::pair<char, uint8_t> table[] = {
      {'0', 0x7E}, {'1', 0x30}, {'2', 0x6D}, {'3', 0x79}, {'4', 0x33}, {'5', 0x5B}, {'6', 0x5F},
      {'7', 0x70}, {'8', 0x7F}, {'9', 0x7B}, {'A', 0x77}, {'b', 0x1F}, {'C', 0x4E}, {'c', 0x0D},
      {'d', 0x3D}, {'E', 0x4F}, {'F', 0x47}, {'H', 0x37}, {'h', 0x17}, {'J', 0x3C}, {'L', 0x0E},
      {'o', 0x1D}, {'P', 0x67}, {'r', 0x05}, {'S', 0x5B}, {'U', 0x3E}, {'u', 0x1C}, {'Y', 0x3B},
      {'Z', 0x6D}, {'-', 0x01}, {' ', 0x00}, {'G', 0x5E}, {'n', 0x15}, {'t', 0x0F},
  };
  // Together with the lookups below, equal sizes prove that the table holds no character beyond
  // these.
  EXPECT_EQ(Seg7::table().size(), std::size(table));
  for (auto [c, g] : table) {
    SCOPED_TRACE(std::string(1, c));
    ASSERT_TRUE(Seg7::table().contains(c));
    EXPECT_EQ(Seg7::table().at(c), g);
    EXPECT_EQ(Seg7::glyph(c), g);
  }
}

TEST(Seg7, LookupFallsBackToUpperCaseOnly) {
  // An exact match comes first, then the upper-case form: 'a' borrows the glyph of 'A'. It does
  // not work downwards, so 'B' is blank although 'b' has a glyph.
  const std::pair<char, uint8_t> cases[] = {
      {'a', 0x77}, {'s', 0x5B}, {'B', 0x00}, {'D', 0x00}, {'N', 0x00}, {'?', 0x00}, {'.', 0x00},
  };
  for (auto [c, g] : cases) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(Seg7::glyph(c), g);
  }
}
