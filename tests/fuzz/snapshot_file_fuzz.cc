// Arbitrary bytes as a snapshot file: decode, and check that what decodes encodes to a file
// that decodes to the same records.
#include "commands/snapshot_file.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = Snapshots::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  auto text = Snapshots::encode(*file);
  if (!text) std::abort();  // everything that decodes can be written
  auto again = Snapshots::decode(*text);
  if (!again || !(*again == *file)) std::abort();
  return 0;
}
