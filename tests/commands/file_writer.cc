// Writes one kind of the program's data files over and over, through the program's own code,
// until it is killed: "config" (settings, two versions in turn), "map" (the button map, written
// afresh each time it is found missing) or "snapshot" (one more version per save).
//   file_writer <config|map|snapshot> <folder>

#include "bridge/button_map.h"
#include "commands/snapshots.h"
#include "core/config.h"
#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_writer <config|map|snapshot> <folder>\n");
    return 2;
  }
  Log::echo = false;
  const std::string kind = argv[1];
  const std::filesystem::path folder = argv[2];
  if (kind == "config") {
    for (long n = 0;; ++n) {
      Config c;
      c.deviceKey = std::string(64, n % 2 ? 'a' : 'b');
      c.unitOrder.assign(2000, n % 2 ? "00:a0:7e:00:00:01" : "00:a0:7e:00:00:02");
      c.save(folder);
    }
  }
  if (kind == "map") {
    for (;;) {
      std::error_code ignored;
      std::filesystem::remove(folder / "button-map.json", ignored);
      ButtonMap::load(folder);
    }
  }
  if (kind == "snapshot") {
    SnapshotVersion v;
    v.session = "Soak";
    v.saved = std::chrono::sys_seconds(std::chrono::seconds(1800000000));
    for (int k = 0; k < 32; ++k) v.items.push_back({k, "Track " + std::to_string(k + 1), 512, -3.5});
    for (;;)
      if (!Snapshots::save("Soak", v, folder)) return 1;
  }
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}
