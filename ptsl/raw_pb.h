#pragma once
// RawPB: one complete serialised Protocol Buffers message, opaque to gRPC. It is the request
// and the response payload of the scripting RPC. gRPC adds and strips its own length-prefixed
// message framing; `bytes` never holds that prefix.

#include <grpcpp/support/byte_buffer.h>

#include <cstdint>
#include <vector>

struct RawPB {
  std::vector<uint8_t> bytes;

  // `bytes` unchanged as the message body.
  grpc::ByteBuffer toByteBuffer() const;
  // Every readable byte of a received message body; an empty or unreadable buffer gives
  // empty `bytes`.
  static RawPB fromByteBuffer(const grpc::ByteBuffer& buffer);
};
