/*
 * Copies message bytes between a plain vector and gRPC's slices, so neither form depends on the
 * other's storage.
 */
#include "ptsl/raw_pb.h"

#include <grpcpp/support/slice.h>

grpc::ByteBuffer RawPB::toByteBuffer() const {
  grpc::Slice slice(bytes.data(), bytes.size());
  return grpc::ByteBuffer(&slice, 1);
}

RawPB RawPB::fromByteBuffer(const grpc::ByteBuffer& buffer) {
  RawPB raw;
  std::vector<grpc::Slice> slices;
  if (!buffer.Valid() || !buffer.Dump(&slices).ok()) return raw;
  raw.bytes.reserve(buffer.Length());
  // A message may arrive in several slices; they are joined in order.
  for (const auto& s : slices) raw.bytes.insert(raw.bytes.end(), s.begin(), s.end());
  return raw;
}
