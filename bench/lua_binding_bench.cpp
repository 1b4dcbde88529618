// The cost of crossing from Lua into bound C++, against the raw C API.
//
// StaticCallRatio times the same loop of calls two ways in one run: a static C++
// function reached through its class table (the member looked up in the loop, as
// scripts do) and a hand-written lua_CFunction registered as a global. The `ratio`
// counter is bound / raw.
//
// MethodLookupRatio times one method called on instances of two classes alike but for a
// property: the one with it finds its methods through a C `__index`, the other through a
// methods table. The `ratio` counter is with / without.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/core/scene_object.h"
#include "engine/lua/bind.h"
#include "engine/lua/env.h"
#include "engine/player/player.h"

namespace {

using namespace engine::lua;

struct BenchMath {
  static int Add(int a, int b) { return a + b; }
};

struct Counter {
  int value = 0;
  int Step(int by) { return value += by; }
};
struct PlainCounter : Counter {};

int RawAdd(lua_State* L) {
  lua_Integer a = luaL_checkinteger(L, 1);
  lua_Integer b = luaL_checkinteger(L, 2);
  lua_pushinteger(L, a + b);
  return 1;
}

constexpr int kCalls = 10000;

struct Fixture {
  engine::Player player;
  std::shared_ptr<LuaEnv> env;
  LuaFunction bound, raw, method, plainMethod, property, push;

  Fixture() {
    static bool bound_once = [] {
      Class<BenchMath>("BenchMath").Static("Add", &BenchMath::Add);
      Class<Counter>("BenchCounter")
          .Constructor<>()
          .Method("Step", &Counter::Step)
          .Field("value", &Counter::value);
      Class<PlainCounter>("BenchPlainCounter").Constructor<>().Method("Step", &Counter::Step);
      Class<void>("BenchObjects").Static("Same", [](std::shared_ptr<engine::SceneObject> o) {
        return o;
      });
      return true;
    }();
    (void)bound_once;
    env = LuaEnv::Create();
    lua_register(env->state(), "rawadd", RawAdd);
    auto fns = env->DoString(R"(
      local function bound(n) local s = 0 for i = 1, n do s = s + BenchMath.Add(i, 2) end return s end
      local function raw(n) local s = 0 for i = 1, n do s = s + rawadd(i, 2) end return s end
      local c = BenchCounter()
      local function method(n) for i = 1, n do c:Step(1) end end
      local p = BenchPlainCounter()
      local function plainMethod(n) for i = 1, n do p:Step(1) end end
      local function property(n) local s = 0 for i = 1, n do s = s + c.value end return s end
      local function push(n, o) for i = 1, n do BenchObjects.Same(o) end end
      return bound, raw, method, plainMethod, property, push
    )");
    bound = fns[0].AsFunction();
    raw = fns[1].AsFunction();
    method = fns[2].AsFunction();
    plainMethod = fns[3].AsFunction();
    property = fns[4].AsFunction();
    push = fns[5].AsFunction();
  }
};

double Seconds(const LuaFunction& f, int n) {
  auto start = std::chrono::steady_clock::now();
  f.Invoke(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two loops of a ratio, taken in turns.
void Ratio(benchmark::State& state, LuaFunction Fixture::*measured, LuaFunction Fixture::*baseline,
           const char* measuredName, const char* baselineName) {
  Fixture fx;
  double baseTotal = 0, measuredTotal = 0;
  for (auto _ : state) {
    baseTotal += Seconds(fx.*baseline, kCalls);
    measuredTotal += Seconds(fx.*measured, kCalls);
  }
  double calls = static_cast<double>(state.iterations()) * kCalls;
  state.counters[baselineName] = baseTotal / calls * 1e9;
  state.counters[measuredName] = measuredTotal / calls * 1e9;
  state.counters["ratio"] = measuredTotal / baseTotal;
}

void StaticCallRatio(benchmark::State& state) {
  Ratio(state, &Fixture::bound, &Fixture::raw, "bound_ns", "raw_ns");
}
void MethodLookupRatio(benchmark::State& state) {
  Ratio(state, &Fixture::method, &Fixture::plainMethod, "c_index_ns", "table_index_ns");
}
BENCHMARK(StaticCallRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(MethodLookupRatio)->Unit(benchmark::kMillisecond);

void PerCall(benchmark::State& state, LuaFunction Fixture::*which, bool withObject) {
  Fixture fx;
  auto object = engine::SceneObject::Create("pooled");
  for (auto _ : state) {
    if (withObject)
      (fx.*which).Invoke(kCalls, object);
    else
      (fx.*which).Invoke(kCalls);
  }
  state.counters["ns_per_op"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCalls,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void InstanceMethodCall(benchmark::State& s) {
  PerCall(s, &Fixture::method, false);
}
void PropertyRead(benchmark::State& s) {
  PerCall(s, &Fixture::property, false);
}
void PushPooledObject(benchmark::State& s) {
  PerCall(s, &Fixture::push, true);
}
BENCHMARK(InstanceMethodCall)->Unit(benchmark::kMillisecond);
BENCHMARK(PropertyRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PushPooledObject)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
