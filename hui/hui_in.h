#pragma once
// One event decoded from what Pro Tools sends to a HUI port. Channels, pots and zones are those
// of one HUI controller (channels 0-7, a channel's switches in the zone of its number); the
// port that decoded the event knows which one. A switch light is addressed by its zone and its
// key within the zone.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <variant>

struct HUIIn {
  struct Fader {  // fader position from the two halves: faderHi[channel] * 8 + lo / 16
    int channel = 0, value = 0;  // value 0-1023
    bool operator==(const Fader&) const = default;
  };
  struct Led {  // a switch light; zone from the last zone select
    int zone = 0, key = 0;  // key 0-15
    bool on = false;
    bool operator==(const Led&) const = default;
  };
  struct Ring {  // a V-pot LED ring, value 0-127 as received
    int pot = 0, value = 0;
    bool operator==(const Ring&) const = default;
  };
  struct Scribble {  // a four-character channel name
    int channel = 0;
    std::string text;
    bool operator==(const Scribble&) const = default;
  };
  struct MainDisplay {  // ten characters of the main display
    int zone = 0;
    std::string text;
    bool operator==(const MainDisplay&) const = default;
  };
  struct Timecode {  // digit position (0 = first payload byte) -> byte as received
    std::map<int, uint8_t> digits;
    bool operator==(const Timecode&) const = default;
  };
  struct Meter {
    int channel = 0;  // 0-15
    bool right = false;
    int level = 0;  // 0-15
    bool operator==(const Meter&) const = default;
  };
  struct Ping {
    bool operator==(const Ping&) const = default;
  };

  std::variant<Fader, Led, Ring, Scribble, MainDisplay, Timecode, Meter, Ping> event;

  static HUIIn fader(int channel, int value) { return {Fader{channel, value}}; }
  static HUIIn led(int zone, int key, bool on) { return {Led{zone, key, on}}; }
  static HUIIn ring(int pot, int value) { return {Ring{pot, value}}; }
  static HUIIn scribble(int channel, std::string text) { return {Scribble{channel, std::move(text)}}; }
  static HUIIn mainDisplay(int zone, std::string text) { return {MainDisplay{zone, std::move(text)}}; }
  static HUIIn timecode(std::map<int, uint8_t> digits) { return {Timecode{std::move(digits)}}; }
  static HUIIn meter(int channel, bool right, int level) { return {Meter{channel, right, level}}; }
  static HUIIn ping() { return {Ping{}}; }

  bool operator==(const HUIIn&) const = default;
};

// For logs and test failures: "fader(2, 683)", "scribble(1, \"ABCD\")".
std::string describe(const HUIIn& e);
inline std::ostream& operator<<(std::ostream& os, const HUIIn& e) { return os << describe(e); }
