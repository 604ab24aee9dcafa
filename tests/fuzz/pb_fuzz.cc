// Arbitrary bytes as a scripting response: the parser must never read outside the message,
// and every length-delimited field it records must be a copy of bytes that are really there.
#include "ptsl/pb.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PB::Bytes message(data, data + size);
  auto fields = PB::parse(message);
  for (const auto& [field, value] : fields) {
    if (const auto* bytes = std::get_if<PB::Bytes>(&value)) {
      if (bytes->size() > size) std::abort();
      if (!bytes->empty() &&
          std::search(message.begin(), message.end(), bytes->begin(), bytes->end()) ==
              message.end())
        std::abort();
      // A recorded field written back parses to the same content.
      auto again = PB::parse(PB::bytes(1, *bytes));
      if (!bytes->empty() && PB::data(again, 1) != *bytes) std::abort();
    }
  }
  return 0;
}
