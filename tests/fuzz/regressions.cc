// Every target first runs the inputs that once made it fail, from
// tests/fuzz/regressions/<name without fuzz_>/. They are kept apart from the seed corpus: some
// are large, and mutating those would slow the search many times over. A regression that
// fails again stops the target before it fuzzes, like any other crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(VANTLOW_FUZZ_REGRESSIONS, missing)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "INFO: regression %s\n", entry.path().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return 0;
}
