/*
 * Checks the JSON text of the link in both directions, without a socket. Received text goes
 * through decodeIncomingText, which gives one alternative of the LinkIncoming variant, with
 * std::monostate for a message to ignore. Messages to send are built by resultMessage or
 * statusMessage and turned into text by encodeOutgoing, which gives std::nullopt when that is
 * impossible. The current time is passed in as an argument, so the age of a button press can be
 * checked exactly.
 */
#include "cloud/link_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;

namespace {

struct DecodeCase {
  const char* name;
  const char* text;
  LinkIncoming want;
};

// Required fields are strict and optional ones lenient. A call whose id or tool is missing or not
// a string is ignored as a whole, while args of the wrong type become an empty object and an
// account of the wrong type counts as no account.
const DecodeCase kDecodes[] = {
    {"call without args", R"({"type":"call","id":"7","tool":"desk_status"})",
     LinkCall{"7", "desk_status", json::object()}},
    {"call with args", R"({"type":"call","id":"8","tool":"set_level","args":{"track":"Kick"}})",
     LinkCall{"8", "set_level", json{{"track", "Kick"}}}},
    {"args not an object", R"({"type":"call","id":"9","tool":"t","args":[1]})",
     LinkCall{"9", "t", json::object()}},
    {"numeric id", R"({"type":"call","id":7,"tool":"desk_status"})", std::monostate{}},
    {"missing tool", R"({"type":"call","id":"7"})", std::monostate{}},
    {"tool not a string", R"({"type":"call","id":"7","tool":null})", std::monostate{}},
    {"linked with account", R"({"type":"linked","account":"ana@example.com"})",
     LinkLinked{"ana@example.com"}},
    {"linked without account", R"({"type":"linked"})", LinkLinked{}},
    {"account not a string", R"({"type":"linked","account":5})", LinkLinked{}},
    {"ping", R"({"type":"ping","extra":1})", LinkPing{}},
    {"unknown type", R"({"type":"pong"})", std::monostate{}},
    {"type not a string", R"({"type":1})", std::monostate{}},
    {"no type", R"({"id":"7"})", std::monostate{}},
    {"array", R"([{"type":"ping"}])", std::monostate{}},
    {"string", R"("ping")", std::monostate{}},
    {"invalid JSON", R"({"type":"ping")", std::monostate{}},
    {"empty", "", std::monostate{}},
};

TEST(LinkMessage, DecodesOrIgnores) {
  for (const auto& c : kDecodes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeIncomingText(c.text), c.want);
  }
}

// The loop stops one short of the full length, so even the longest cut lacks the closing brace.
// LinkIncoming{} is the same value as the std::monostate in the table above.
TEST(LinkMessage, EveryCutOfACallIsIgnored) {
  std::string call = R"({"type":"call","id":"7","tool":"mute","args":{"track":"Kick"}})";
  for (size_t n = 0; n < call.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decodeIncomingText(call.substr(0, n)), LinkIncoming{});
  }
}

// JSON has no way to write infinity or NaN. The replacement must reach into nested objects and
// arrays and leave the finite numbers beside them as they were.
TEST(LinkMessage, SanitizeTurnsNonFiniteNumbersIntoNull) {
  const double inf = std::numeric_limits<double>::infinity();
  json in = {{"level", -inf},
             {"nested", {{"peaks", {1.5, inf, std::nan("")}}, {"count", 3}}},
             {"ok", true},
             {"name", "Kick"}};
  json want = json::parse(
      R"({"level":null,"nested":{"peaks":[1.5,null,null],"count":3},"ok":true,"name":"Kick"})");
  EXPECT_EQ(sanitize(in), want);
  // The raw -inf goes in without a sanitize call here, and null must still come out. The text can
  // be compared exactly because nlohmann's default object keeps its keys sorted.
  EXPECT_EQ(encodeOutgoing(resultMessage("4", {{"level", -inf}})),
            R"({"id":"4","result":{"level":null},"type":"result"})");
}

// The bytes ff and fe never occur in UTF-8, and nlohmann's dump throws on such a string by
// default; the caller must get std::nullopt instead.
TEST(LinkMessage, UnencodableMessageIsDropped) {
  EXPECT_EQ(encodeOutgoing(json{{"name", "\xff\xfe"}}), std::nullopt);
}

TEST(LinkMessage, StatusHasLastButtonOnlyAfterAPress) {
  auto now = std::chrono::steady_clock::now();
  json report = {{"units", json::array()}, {"pro_tools", true}};
  // "B" before "A" shows that the snapshots keep the order they were given in and are not sorted.
  json before = statusMessage(report, std::nullopt, now, {"B", "A"});
  EXPECT_EQ(before, json::parse(
                        R"({"units":[],"pro_tools":true,"type":"status","snapshots":["B","A"]})"));

  // 4990 ms is just short of five seconds: rounding would give 5, cutting gives 4.
  ButtonPress press{"Mute 3", now - std::chrono::milliseconds(4990)};
  json after = statusMessage(report, press, now, {});
  EXPECT_EQ(after["last_button"], "Mute 3");
  EXPECT_EQ(after["last_button_seconds_ago"], 4);  // the fraction is dropped
  EXPECT_EQ(after["snapshots"], json::array());
}

}  // namespace

// Copying or writing JSON recurses once per level: a message nested past the limit is ignored
// before anything copies it, however deep (a 1 MiB frame can nest half a million levels).
TEST(LinkMessage, DeeplyNestedMessageIsIgnored) {
  // The count covers the arrays only; the message and its args object add two more levels, so 40
  // makes 42 in all.
  auto callNesting = [](size_t levels) {
    return R"({"type":"call","id":"1","tool":"undo","args":{"a":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  // This one must decode, which shows that the two below are ignored for their depth and not for
  // their shape.
  auto shallow = decodeIncomingText(callNesting(40));
  ASSERT_TRUE(std::holds_alternative<LinkCall>(shallow));
  EXPECT_EQ(std::get<LinkCall>(shallow).args["a"].dump(), std::string(40, '[') + std::string(40, ']'));
  EXPECT_EQ(decodeIncomingText(callNesting(100)), LinkIncoming{});
  EXPECT_EQ(decodeIncomingText(callNesting(200000)), LinkIncoming{});
}
