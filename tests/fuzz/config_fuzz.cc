// Arbitrary text as "config.json": what decodes must encode to a file that decodes to the same
// settings, and encoding those gives the same text again (so a load and save cycle never turns
// a readable file into an unreadable one).
#include "core/config.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = Config::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  auto text = config->encode();
  auto again = Config::decode(text);
  if (!again || !(*again == *config)) std::abort();
  if (again->encode() != text) std::abort();
  return 0;
}
