// 10,000 script-bound components with a Lua Update over 600 frames at 60 fps:
// nanoseconds per component per frame when every frame forwards (interval 0) and
// when the default throttle forwards ten times a second, against calling the same
// Lua functions from a plain loop in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/core/scene_object.h"
#include "engine/lua/callable.h"
#include "engine/player/player.h"
#include "script/lua_behaviour.h"
#include "script/lua_env_util.h"

namespace {

constexpr int kComponents = 10000;
constexpr int kFrames = 600;

void Run(benchmark::State& state, float interval) {
  double engineSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    engine::Player player;
    krodu::LuaEnvUtil::Init();
    auto env = krodu::LuaEnvUtil::LuaEnv;
    auto made = env->DoString(R"(
      local tables = {}
      for i = 1, 10000 do
        local t = {n = 0}
        function t.Update(self) t.n = t.n + 1 end
        tables[i] = t
      end
      return tables
    )");
    auto tables = made.at(0).AsTable();
    std::vector<engine::lua::LuaFunction> updates;
    for (int i = 1; i <= kComponents; ++i) {
      auto t = tables.RawGet(i).AsTable();
      auto b = engine::SceneObject::Create("c")->AddComponent<krodu::LuaBehaviour>();
      b->updateInterval = interval;
      b->AttachLuaBehavior(t);
      b->InitAllLuaFunction();
      updates.push_back(t.RawGet("Update").AsFunction());
    }
    player.Step(1.0f / 60);  // starts
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) player.Step(1.0f / 60);
    engineSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The same calls, made by a loop of our own as often as the throttle lets them.
    int calls = interval <= 0 ? kFrames : kFrames / 6;
    start = std::chrono::steady_clock::now();
    for (int f = 0; f < calls; ++f)
      for (auto& u : updates) u.Call();
    plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    krodu::LuaEnvUtil::Clear();
  }
  double per = static_cast<double>(state.iterations()) * kComponents * kFrames;
  state.counters["ns_per_component_frame"] = engineSeconds / per * 1e9;
  state.counters["plain_ns_per_component_frame"] = plainSeconds / per * 1e9;
  state.counters["ratio"] = engineSeconds / plainSeconds;
}

void EveryFrame(benchmark::State& state) {
  Run(state, 0);
}
void Throttled(benchmark::State& state) {
  Run(state, 0.1f);
}
BENCHMARK(EveryFrame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Throttled)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
