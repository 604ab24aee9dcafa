// The snapshot store reads and rewrites a name's whole file on every save, and a file keeps
// every version ever saved: how a save grows with the versions already there, and what a
// listing of a full folder costs.
#include "commands/snapshots.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

namespace {

SnapshotVersion deskVersion(int64_t n) {
  SnapshotVersion v{std::chrono::sys_seconds(std::chrono::seconds(1738326896 + n)), "Session", {}};
  for (int slot = 0; slot < 32; ++slot)
    v.items.push_back({slot, "Track " + std::to_string(slot), 835 - slot, -0.5 * slot});
  return v;
}

void SaveWithVersionsAlreadyThere(benchmark::State& state) {
  TempFolder dir;
  SnapshotFile f{"Verse 1", {}};
  for (int64_t i = 0; i < state.range(0); ++i) f.versions.push_back(deskVersion(i));
  const std::string before = *Snapshots::encode(f);
  for (auto _ : state) {
    state.PauseTiming();
    dir.write("verse-1.json", before);
    state.ResumeTiming();
    if (!Snapshots::save("Verse 1", deskVersion(-1), dir.path())) state.SkipWithError("save failed");
  }
  state.counters["file_kB"] = static_cast<double>(before.size()) / 1024;
}
BENCHMARK(SaveWithVersionsAlreadyThere)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void ListFolder(benchmark::State& state) {
  TempFolder dir;
  for (int64_t i = 0; i < state.range(0); ++i)
    for (int v = 0; v < 10; ++v) (void)Snapshots::save("Take " + std::to_string(i), deskVersion(v), dir.path());
  for (auto _ : state) benchmark::DoNotOptimize(Snapshots::all(dir.path()));
}
BENCHMARK(ListFolder)->Arg(50)->Unit(benchmark::kMillisecond);

void FileName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Snapshots::fileName("Mix A/B – Café ½ ミックス"));
}
BENCHMARK(FileName);

}  // namespace
