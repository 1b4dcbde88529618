// A recycling list of 10,000 cells scrolled for 600 frames, with the fill callback a Lua
// function against the same list with no callback, in the same run.
//
// Each iteration runs one frame: the content moves by a third of a cell and the player's
// frame lets the scroll view report it, so that the list recycles the cells crossing the
// window's edges. Counters: ns_per_frame, plain_ns_per_frame, `ratio`, and
// allocs_per_frame (global operator new calls per frame after a warm-up of 600 frames).
#include <benchmark/benchmark.h>

#include <chrono>

#include "allocation_counter.h"
#include "support/scroll_list.h"

namespace {

constexpr int kCells = 10000;
constexpr int kFrames = 600;

// A third of a cell further each frame, wrapping back to the start well before the end.
float Offset(int frame) {
  return static_cast<float>(frame % 20000) * testing_support::ScrollList::kCellHeight / 3;
}

void Run(benchmark::State& state, bool script) {
  testing_support::ScrollList scene(kCells, script);
  for (int i = 0; i < kFrames; ++i) scene.Frame(Offset(i));  // warm-up: pools and tables grown
  double ns = 0;
  uint64_t allocs = 0, frames = 0;
  int frame = kFrames;
  for (auto _ : state) {
    uint64_t before = bench::Allocations();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) scene.Frame(Offset(frame++));
    auto elapsed = std::chrono::steady_clock::now() - start;
    allocs += bench::Allocations() - before;
    ns += std::chrono::duration<double, std::nano>(elapsed).count();
    frames += kFrames;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  state.counters["ns_per_frame"] = ns / static_cast<double>(frames);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}

double plainNsPerFrame = 0;

void BM_ScrollPlain(benchmark::State& state) {
  Run(state, false);
  plainNsPerFrame = state.counters["ns_per_frame"];
}

void BM_ScrollLua(benchmark::State& state) {
  Run(state, true);
  state.counters["plain_ns_per_frame"] = plainNsPerFrame;
  if (plainNsPerFrame > 0)
    state.counters["ratio"] = state.counters["ns_per_frame"] / plainNsPerFrame;
}

}  // namespace

BENCHMARK(BM_ScrollPlain)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ScrollLua)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
