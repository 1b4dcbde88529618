// Crash safety of settings saves, one run (counters, not timings): 1,000 saves of a
// settings document in a child process killed with SIGKILL at random points, the
// document read back after each kill. `unparsable` counts documents that did not parse,
// `wrong` those that parsed but held neither version the child writes, `child_saves`
// those a child had written; `seconds` is the whole run.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/core/log.h"
#include "resources/save_crash.h"

namespace {

void KilledSaves(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  auto dir = std::filesystem::temp_directory_path() /
             ("settings-reliability-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    auto f = testing_support::KillSavesAtRandom((dir / "crash.xml").string(), 1000, 7);
    state.counters["kills"] = f.kills;
    state.counters["unparsable"] = f.unparsable;
    state.counters["wrong"] = f.wrongVersion;
    state.counters["child_saves"] = f.childSaves;
    state.counters["seconds"] = f.seconds;
  }
  std::size_t temporaries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    temporaries += e.path().filename() != "crash.xml";
  state.counters["leftover_temporaries"] = static_cast<double>(temporaries);
  std::filesystem::remove_all(dir);
}

BENCHMARK(KilledSaves)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
