/*
 * Checks, row by row, how JsonField reads the members of a parsed object and how parseJsonLimited
 * refuses text that nests too deep or is not one whole JSON value. The plain readers answer a
 * wrong kind with an empty optional or a null pointer; the nullable ones also take a flag that
 * tells a wrong kind from an absent or null member. Each table row is one pass of its test's loop
 * under SCOPED_TRACE, so a failure names its row.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using nlohmann::json;

namespace {

// One object holding a member of every kind; each reader is asked for each of them.
const json kObject = json::parse(R"({
  "text": "Kick", "empty": "", "yes": true, "no": false, "null": null,
  "int": -7, "big": 18446744073709551615, "top": 9223372036854775807, "float": 2.5,
  "list": [1, "a"], "texts": ["a", "b"], "objects": [{}, {"a": 1}],
  "none": [], "mixed": [{}, 1], "obj": {"text": "inner"}
})");

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// What each reader must return for one member of kObject. An empty optional means the member is
// refused, which keeps false and "" distinct from a refusal; the three bools say whether a pointer
// comes back non-null.
struct KindCase {
  const char* key;
  std::optional<std::string> text;
  std::optional<bool> boolean;
  std::optional<double> number;
  std::optional<int64_t> integer;
  bool array, object, objects;
  std::optional<std::vector<std::string>> texts;
};
// An empty array passes as objects and as texts, having no element of the wrong kind, while one
// odd element makes the reader refuse the whole array, as in "mixed". "top" is exact as an integer
// but rounds to 2^63 as a double, on both sides of the comparison.
const KindCase kKinds[] = {
    // key       text    bool   number  integer array  object objects texts
    {"absent", {}, {}, {}, {}, false, false, false, {}},
    {"text", "Kick", {}, {}, {}, false, false, false, {}},
    {"empty", "", {}, {}, {}, false, false, false, {}},
    {"yes", {}, true, {}, {}, false, false, false, {}},
    {"no", {}, false, {}, {}, false, false, false, {}},
    {"null", {}, {}, {}, {}, false, false, false, {}},
    {"int", {}, {}, -7.0, -7, false, false, false, {}},
    {"top", {}, {}, 9223372036854775807.0, kMax, false, false, false, {}},
    {"big", {}, {}, 18446744073709551615.0, {}, false, false, false, {}},  // past int64_t
    {"float", {}, {}, 2.5, {}, false, false, false, {}},
    {"list", {}, {}, {}, {}, true, false, false, {}},
    {"texts", {}, {}, {}, {}, true, false, false, std::vector<std::string>{"a", "b"}},
    {"objects", {}, {}, {}, {}, true, false, true, {}},
    {"none", {}, {}, {}, {}, true, false, true, std::vector<std::string>{}},
    {"mixed", {}, {}, {}, {}, true, false, false, {}},
    {"obj", {}, {}, {}, {}, false, true, false, {}},
};

TEST(JsonField, EachReaderTakesOnlyItsKind) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(JsonField::find(kObject, c.key) != nullptr, std::string(c.key) != "absent");
    EXPECT_EQ(JsonField::text(kObject, c.key), c.text);
    EXPECT_EQ(JsonField::boolean(kObject, c.key), c.boolean);
    EXPECT_EQ(JsonField::number(kObject, c.key), c.number);
    EXPECT_EQ(JsonField::integer(kObject, c.key), c.integer);
    EXPECT_EQ(JsonField::array(kObject, c.key) != nullptr, c.array);
    EXPECT_EQ(JsonField::object(kObject, c.key) != nullptr, c.object);
    EXPECT_EQ(JsonField::objects(kObject, c.key) != nullptr, c.objects);
    EXPECT_EQ(JsonField::texts(kObject, c.key), c.texts);
  }
}

TEST(JsonField, ReadsOnlyTheObjectItIsGiven) {
  // A member of a nested object is not a member of the outer one.
  EXPECT_EQ(JsonField::text(kObject, "text"), "Kick");
  EXPECT_EQ(JsonField::text(*JsonField::object(kObject, "obj"), "text"), "inner");
  EXPECT_FALSE(JsonField::integer(kObject, "a"));
  // Values that are not objects have no members, and asking does not throw.
  for (const json& notObject : {json(nullptr), json(3), json("text"), json::array({"text"})}) {
    SCOPED_TRACE(notObject.dump());
    EXPECT_EQ(JsonField::find(notObject, "text"), nullptr);
    EXPECT_FALSE(JsonField::text(notObject, "text"));
    EXPECT_FALSE(JsonField::texts(notObject, "text"));
  }
}

struct RangeCase {
  const char* name;
  const char* value;
  JsonField::IntegerRange range;
  std::optional<int64_t> want;
};
// The range's third value turns clamping on; without it a number outside the range is refused.
// Clamping is for integers only, so 3.0 is refused although it is whole. 18446744073709551615 has
// to be judged before it is narrowed to int64_t: as -1 it would lie inside the 32-bit range and
// come back unclamped.
const RangeCase kRanges[] = {
    {"inside", "200", {0, 255}, 200},
    {"at the bottom", "0", {0, 255}, 0},
    {"at the top", "255", {0, 255}, 255},
    {"one past the top", "256", {0, 255}, std::nullopt},
    {"below the bottom", "-1", {0, 255}, std::nullopt},
    {"past int64 is past any top", "18446744073709551615", {0, 255}, std::nullopt},
    {"below clamps up", "-5000000000", {-2147483648, 2147483647, true}, -2147483648},
    {"above clamps down", "5000000000", {-2147483648, 2147483647, true}, 2147483647},
    {"past int64 clamps down", "18446744073709551615", {-2147483648, 2147483647, true}, 2147483647},
    {"a fraction is not clamped", "3.0", {0, 255, true}, std::nullopt},
    {"a text of digits is not a number", "\"12\"", {0, 255, true}, std::nullopt},
};

TEST(JsonField, IntegerRange) {
  for (const auto& c : kRanges) {
    SCOPED_TRACE(c.name);
    json object = json::parse(std::string(R"({"n": )") + c.value + "}");
    EXPECT_EQ(JsonField::integer(object, "n", c.range), c.want);
  }
}

// Empty with a true flag means absent or null; empty with a false flag means a value of the wrong
// kind or, for the integer, one outside 0 to 255, such as 300.
struct NullableCase {
  const char* name;
  const char* object;
  std::optional<std::string> text;
  bool textOk;
  std::optional<int64_t> integer;
  bool integerOk;
};
const NullableCase kNullables[] = {
    {"absent", "{}", {}, true, {}, true},
    {"null", R"({"v": null})", {}, true, {}, true},
    {"text", R"({"v": "a"})", "a", true, {}, false},
    {"integer", R"({"v": 4})", {}, false, 4, true},
    {"integer out of range", R"({"v": 300})", {}, false, {}, false},
    {"another kind", R"({"v": [4]})", {}, false, {}, false},
};

TEST(JsonField, NullableMembersTellAWrongKindApart) {
  for (const auto& c : kNullables) {
    SCOPED_TRACE(c.name);
    json object = json::parse(c.object);
    // Both flags start true for each row, because a reader does not set a false flag back and one
    // row's failure would carry into the next.
    bool textOk = true, integerOk = true;
    EXPECT_EQ(JsonField::nullableText(object, "v", textOk), c.text);
    EXPECT_EQ(textOk, c.textOk);
    EXPECT_EQ(JsonField::nullableInteger(object, "v", {0, 255}, integerOk), c.integer);
    EXPECT_EQ(integerOk, c.integerOk);
  }
}

// Since a good read leaves false standing, one flag can go through several reads and be tested
// once at the end.
TEST(JsonField, NullableLeavesAGoodFlagAlone) {
  bool ok = false;  // set by an earlier reader
  EXPECT_EQ(JsonField::nullableText(json::parse(R"({"v": "a"})"), "v", ok), "a");
  EXPECT_FALSE(ok);
}

// nested(2, "1") gives [[1]]; with an empty inner text the innermost array is empty. A negative
// count would turn huge in the cast to size_t.
std::string nested(int levels, std::string_view inner) {
  return std::string(size_t(levels), '[') + std::string(inner) + std::string(size_t(levels), ']');
}

std::string nestedObjects(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"a": )";
  out += "1";
  for (int i = 0; i < levels; ++i) out += "}";
  return out;
}

struct DepthCase {
  const char* name;
  std::string text;
  int maxDepth;
  bool readable;
};
// A value's depth is the number of containers round it, and it may equal the limit. A number in 64
// arrays is at depth 64 and passes; 65 empty arrays also pass, as the innermost one is at 64 with
// nothing inside. In [1, [[[2]]]] the 2 is at depth 4, past the limit of 3.
const DepthCase kDepths[] = {
    {"a scalar at depth 0", "1", 0, true},
    {"an empty array at depth 0", "[]", 0, true},
    {"an element at depth 1 past 0", "[1]", 0, false},
    {"64 arrays round a number, limit 64", nested(64, "1"), 64, true},
    {"65 arrays round a number, limit 64", nested(65, "1"), 64, false},
    {"65 empty arrays, limit 64", nested(65, ""), 64, true},
    {"66 empty arrays, limit 64", nested(66, ""), 64, false},
    {"64 objects, limit 64", nestedObjects(64), 64, true},
    {"65 objects, limit 64", nestedObjects(65), 64, false},
    {"deep part after a shallow one", "[1, " + nested(3, "2") + "]", 3, false},
    {"one past the limit in a long text", nested(100000, "1"), 64, false},
    {"not JSON", "{\"a\": ", 64, false},
    {"two values", "1 2", 64, false},
    {"empty", "", 64, false},
};

TEST(ParseJsonLimited, Depth) {
  for (const auto& c : kDepths) {
    SCOPED_TRACE(c.name);
    auto value = parseJsonLimited(c.text, c.maxDepth);
    EXPECT_EQ(value.has_value(), c.readable);
    if (value) {
      EXPECT_EQ(*value, json::parse(c.text));
    }
  }
}

TEST(ParseJsonLimited, EveryPrefixOfAGoodTextIsRefusedOrWhole) {
  const std::string good = R"({"type": "call", "id": "7", "args": {"list": [1, 2.5, "x", null]}})";
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    // The outermost brace closes at the last byte, so every shorter prefix, the empty one
    // included, is incomplete.
    EXPECT_FALSE(parseJsonLimited(std::string_view(good).substr(0, n), 64));
  }
  EXPECT_EQ(parseJsonLimited(good, 64), json::parse(good));
}

}  // namespace
