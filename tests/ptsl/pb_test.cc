#include "ptsl/pb.h"
#include "ptsl/raw_pb.h"
#include "ptsl/response.h"

#include "core/hex.h"

#include <gtest/gtest.h>
#include <grpcpp/support/slice.h>

#include <limits>

namespace {

PB::Bytes bytesOf(const char* text) { return fromHex(text).value(); }

TEST(PB, VarintAndBytesFixtures) {
  struct Case { const char* name; PB::Bytes got; const char* want; };
  const Case cases[] = {
      {"varint 0", PB::varint(0), "00"},
      {"varint 127", PB::varint(127), "7f"},
      {"varint 128", PB::varint(128), "80 01"},
      {"varint 300", PB::varint(300), "ac 02"},
      {"varint 2025", PB::varint(2025), "e9 0f"},
      {"varint max", PB::varint(std::numeric_limits<uint64_t>::max()),
       "ff ff ff ff ff ff ff ff ff 01"},
      {"empty bytes field is left out", PB::bytes(4, {}), ""},
      {"bytes field", PB::bytes(1, {0x10, 0x46}), "0a 02 10 46"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(c.got), c.want);
  }
}

TEST(PB, ParseFixtures) {
  struct Case { const char* name; const char* message; PB::Message want; };
  const Case cases[] = {
      {"varint", "08 96 01", {{1, uint64_t{150}}}},
      {"length-delimited", "12 03 41 42 43", {{2, PB::Bytes{0x41, 0x42, 0x43}}}},
      {"last occurrence wins", "08 01 08 02", {{1, uint64_t{2}}}},
      {"32-bit field skipped", "0d 01 02 03 04 10 07", {{2, uint64_t{7}}}},
      {"64-bit field skipped", "09 01 02 03 04 05 06 07 08 10 07", {{2, uint64_t{7}}}},
      {"group start stops", "08 05 1b 10 07", {{1, uint64_t{5}}}},
      {"wire type 6 stops", "08 05 0e 10 07", {{1, uint64_t{5}}}},
      {"length past the end stops", "08 05 12 05 41 42", {{1, uint64_t{5}}}},
      {"tag without value", "08", {{1, uint64_t{0}}}},
      {"value cut off", "08 96", {{1, uint64_t{0}}}},
      {"field 0", "00 05", {{0, uint64_t{5}}}},
      {"empty message", "", {}},
      {"tag cut off", "80", {}},
      {"length missing", "08 05 12", {{1, uint64_t{5}}}},
      {"empty length-delimited field", "12 00 08 01", {{2, PB::Bytes{}}, {1, uint64_t{1}}}},
      {"over-long varint keeps the low 64 bits",
       "08 ff ff ff ff ff ff ff ff ff 7f", {{1, std::numeric_limits<uint64_t>::max()}}},
      {"length beyond int64 stops", "08 05 12 ff ff ff ff ff ff ff ff ff 01 41", {{1, uint64_t{5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PB::parse(bytesOf(c.message)), c.want);
  }
}

TEST(PB, KindMismatchCountsAsAbsent) {
  auto m = PB::parse(bytesOf("08 07 12 01 41"));
  EXPECT_EQ(PB::number(m, 1), 7u);
  EXPECT_EQ(PB::data(m, 1), std::nullopt);
  EXPECT_EQ(PB::data(m, 2), PB::Bytes{0x41});
  EXPECT_EQ(PB::number(m, 2), std::nullopt);
  EXPECT_EQ(PB::number(m, 3), std::nullopt);
}

// Every prefix of a good message yields only fields that were complete before the cut (a
// varint cut inside its value reads as 0), never a misread value.
TEST(PB, TruncatedMessagesYieldOnlyWhatCameBefore) {
  auto full = bytesOf("0a 0c 10 2a 18 e9 0f 22 03 61 62 63 28 06 12 02 7b 7d 18 96 01");
  const PB::Message whole = PB::parse(full);
  ASSERT_EQ(whole.size(), 3u);
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto part = PB::parse(PB::Bytes(full.begin(), full.begin() + n));
    for (const auto& [field, value] : part) {
      if (field == 3 && value != whole.at(3)) {
        EXPECT_EQ(value, PB::Value(uint64_t{0}));
        continue;
      }
      EXPECT_EQ(value, whole.at(field)) << "field " << field;
    }
  }
}

TEST(RawPB, ByteBufferRoundTrip) {
  for (const auto& bytes : {PB::Bytes{}, bytesOf("0a 02 10 46"), PB::Bytes(70000, 0xab)}) {
    EXPECT_EQ(RawPB::fromByteBuffer(RawPB{bytes}.toByteBuffer()).bytes, bytes);
  }
  // A received message may arrive in several slices.
  grpc::Slice slices[] = {grpc::Slice(std::string("\x0a\x02")), grpc::Slice(std::string("\x10\x46"))};
  EXPECT_EQ(RawPB::fromByteBuffer(grpc::ByteBuffer(slices, 2)).bytes, bytesOf("0a 02 10 46"));
  EXPECT_TRUE(RawPB::fromByteBuffer(grpc::ByteBuffer()).bytes.empty());
}

}  // namespace

// A result or error nested past the limit reads as unreadable: it would otherwise overflow the
// stack when copied or written, and a 4 MiB response can nest two million levels (200 000 here).
TEST(PTSLResponse, NestingPastTheLimitIsUnreadable) {
  auto response = [](uint64_t status, int64_t field, const std::string& json) {
    PB::Bytes header = PB::varint(3 * 8);
    auto value = PB::varint(status);
    header.insert(header.end(), value.begin(), value.end());
    auto out = PB::bytes(1, header);
    auto body = PB::bytes(field, PB::Bytes(json.begin(), json.end()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };

  auto shallow = decodeResponse(response(3, 2, nested(40)));
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(shallow));
  EXPECT_EQ(std::get<nlohmann::json>(shallow)["value"].dump(), nested(40));
  EXPECT_EQ(decodeResponse(response(3, 2, nested(100))), PTSLResponse(nlohmann::json::object()));
  EXPECT_EQ(decodeResponse(response(3, 2, nested(200000))), PTSLResponse(nlohmann::json::object()));
  EXPECT_EQ(decodeResponse(response(4, 3, R"({"errors":)" + nested(200000) + "}")),
            PTSLResponse(PTSLRefusal{"{}", false}));
}
