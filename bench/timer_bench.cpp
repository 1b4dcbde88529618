// The timer's frame pass and its scheduling, against a plain loop over the same events.
//
// PassIdle and PassAllDue hold 10,000 events on the global timer: long delays (none
// due) or endless repeats at interval 0 (all due every frame). Each iteration times one
// frame (Player::Step, which runs the pass), then a reverse loop over a std::vector of
// structs, a due time and a std::function each, doing the same comparison and call.
// ScheduleCancel times 10,000 DelayDo plus Cancel on the handle, then making and
// discarding the same struct 10,000 times; a frame between iterations drops the
// cancelled events. Counters: ns per event of each, and `ratio` timer / plain. The
// iteration time reported is the timer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/timer.h"
#include "engine/core/time.h"
#include "engine/player/player.h"

namespace {

using krodu::Timer;
using krodu::TimerArg;

constexpr int kEvents = 10000;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kLongDelay = 1e6f;
constexpr float kMinimumInterval = 0.0001f;  // the timer's floor for delays and intervals

struct PlainEvent {
  double due = 0;
  Timer::Callback function;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, double timerTotal, double plainTotal) {
  const double events = static_cast<double>(state.iterations()) * kEvents;
  state.counters["ns_per_event"] = timerTotal / events * 1e9;
  state.counters["plain_ns_per_event"] = plainTotal / events * 1e9;
  state.counters["ratio"] = timerTotal / plainTotal;
}

void PassAgainstPlain(benchmark::State& state, bool allDue) {
  engine::Player player;
  int64_t timerCalls = 0, plainCalls = 0;
  auto timerCallback = [&timerCalls](const TimerArg&) { ++timerCalls; };
  auto plainCallback = [&plainCalls](const TimerArg&) { ++plainCalls; };

  std::vector<Timer::Handle> handles;
  handles.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i)
    handles.push_back(allDue ? Timer::RepeatDo(0, 0, -1, timerCallback)
                             : Timer::DelayDo(kLongDelay, timerCallback));
  player.Step(kFrame);  // starts the timer component

  const double start = engine::Time::time();
  std::vector<PlainEvent> plain(kEvents);
  for (auto& e : plain) {
    e.due = allDue ? start : start + kLongDelay;
    e.function = plainCallback;
  }
  const TimerArg arg;

  timerCalls = plainCalls = 0;
  double timerTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    player.Step(kFrame);
    double timerSeconds = Since(t0);

    auto t1 = std::chrono::steady_clock::now();
    const double now = engine::Time::time();
    for (int i = kEvents - 1; i >= 0; --i) {
      PlainEvent& e = plain[static_cast<size_t>(i)];
      if (now >= e.due) {
        e.function(arg);
        e.due = now + kMinimumInterval;
      }
    }
    benchmark::ClobberMemory();
    plainTotal += Since(t1);
    timerTotal += timerSeconds;
    state.SetIterationTime(timerSeconds);
  }
  const int64_t expected = allDue ? static_cast<int64_t>(state.iterations()) * kEvents : 0;
  if (timerCalls != expected || plainCalls != expected) {
    state.SkipWithError("the events did not run as scheduled");
    return;
  }
  Report(state, timerTotal, plainTotal);
}

void PassIdle(benchmark::State& state) {
  PassAgainstPlain(state, false);
}
void PassAllDue(benchmark::State& state) {
  PassAgainstPlain(state, true);
}

void ScheduleCancel(benchmark::State& state) {
  engine::Player player;
  int64_t calls = 0;
  auto callback = [&calls](const TimerArg&) { ++calls; };
  // The global timer object is made by the first event.
  Timer::DelayDo(kLongDelay, callback)->Cancel();
  player.Step(kFrame);

  double timerTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
      Timer::Handle handle = Timer::DelayDo(kLongDelay, callback);
      handle->Cancel();
    }
    double timerSeconds = Since(t0);

    auto t1 = std::chrono::steady_clock::now();
    const double now = engine::Time::time();
    for (int i = 0; i < kEvents; ++i) {
      PlainEvent e{now + kLongDelay, callback};
      benchmark::DoNotOptimize(e);
    }
    plainTotal += Since(t1);
    timerTotal += timerSeconds;
    state.SetIterationTime(timerSeconds);
    player.Step(kFrame);
  }
  if (calls != 0) {
    state.SkipWithError("a cancelled event ran");
    return;
  }
  Report(state, timerTotal, plainTotal);
}

BENCHMARK(PassIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PassAllDue)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ScheduleCancel)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
