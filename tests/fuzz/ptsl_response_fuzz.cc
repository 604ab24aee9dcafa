// Arbitrary bytes as a scripting response. The first byte sets the size of the slices gRPC
// hands the body over in (1 to 256 bytes each); the rest is the body. The body must come out of
// the buffer unchanged, and decode to a result object or a refusal, never anything else.
#include "ptsl/raw_pb.h"
#include "ptsl/response.h"

#include <grpcpp/support/slice.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t sliceSize = size_t{data[0]} + 1;
  PB::Bytes body(data + 1, data + size);
  std::vector<grpc::Slice> slices;
  for (size_t at = 0; at < body.size(); at += sliceSize)
    slices.emplace_back(body.data() + at, std::min(sliceSize, body.size() - at));
  grpc::ByteBuffer buffer(slices.data(), slices.size());
  auto raw = RawPB::fromByteBuffer(buffer);
  check(raw.bytes == body);

  auto response = decodeResponse(raw.bytes);
  if (auto* result = std::get_if<nlohmann::json>(&response)) {
    check(result->is_object());
    // What the caller gets travels on as JSON text (to the assistant, to the log).
    check(!nlohmann::json::parse(result->dump(), nullptr, false).is_discarded());
  } else {
    // The refusal's sentence travels on as a JSON string: it must be valid UTF-8.
    const auto& refusal = std::get<PTSLRefusal>(response);
    (void)nlohmann::json(refusal.message).dump();
  }
  return 0;
}
