// Arbitrary text as "button-map.json": what decodes must encode to rows that decode to the
// same rows, in the same order.
#include "bridge/button_map.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rows = ButtonMap::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!rows) return 0;
  auto text = ButtonMap::encode(*rows);
  auto again = ButtonMap::decode(text);
  if (!again || *again != *rows) std::abort();
  return 0;
}
