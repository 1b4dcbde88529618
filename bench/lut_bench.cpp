// The show colour-grading table's build: its 16 slices filled one after another on the
// calling thread against the same fill spread over the persistent worker pool, in the
// same run and alternating per iteration, for the default film (the graded UE4 path,
// the costly one) and a simple mode.
//
// Counters: ns_per_entry (parallel) and sequential_ns_per_entry over the 4096 entries;
// `speedup` = sequential / parallel; `limit` = 16 / ceil(16 / cores), the best a loop of
// 16 equal slices can do on that many threads; `of_limit` = speedup / limit; `cores`,
// the threads the parallel fill runs on (the calling one included); allocs_per_build
// (global operator new calls in a timed parallel build; target 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "allocation_counter.h"
#include "render/show/show_lut.h"

namespace {

using Clock = std::chrono::steady_clock;
using krodu::ShowLut;

void Compare(benchmark::State& state, const ShowLut::Film& film) {
  for (int i = 0; i < 3; ++i) {  // warm-up: the pool's threads start on first use
    ShowLut::Fill(film, false);
    ShowLut::Fill(film, true);
  }
  double parallelNs = 0, sequentialNs = 0;
  uint64_t allocs = 0, builds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ShowLut::Fill(film, false);
    const auto t1 = Clock::now();
    const uint64_t before = bench::Allocations();
    ShowLut::Fill(film, true);
    const auto t2 = Clock::now();
    allocs += bench::Allocations() - before;
    ++builds;
    benchmark::DoNotOptimize(ShowLut::Pixels().data());
    sequentialNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    parallelNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double n = static_cast<double>(builds);
  const double entries = n * ShowLut::Entries;
  const int cores = ShowLut::Threads();
  const double limit = ShowLut::N / std::ceil(static_cast<double>(ShowLut::N) / cores);
  const double speedup = sequentialNs / parallelNs;
  state.counters["ns_per_entry"] = parallelNs / entries;
  state.counters["sequential_ns_per_entry"] = sequentialNs / entries;
  state.counters["speedup"] = speedup;
  state.counters["limit"] = limit;
  state.counters["of_limit"] = speedup / limit;
  state.counters["cores"] = cores;
  state.counters["allocs_per_build"] = static_cast<double>(allocs) / n;
}

void BM_BuildGraded(benchmark::State& state) {
  Compare(state, ShowLut::Film{});
}
BENCHMARK(BM_BuildGraded)->UseManualTime();

void BM_BuildSimple(benchmark::State& state) {
  ShowLut::Film film;
  film.Mode = ShowLut::TonemapModes::ACES;
  Compare(state, film);
}
BENCHMARK(BM_BuildSimple)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
