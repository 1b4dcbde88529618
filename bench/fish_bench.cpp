// Many fish a frame: the path movers, the manager's ticks, and whole frames, against a
// bare spline evaluation loop over the same paths.
//
// A school of N fish (tests/support/fish_school.h: 2 to 4 hit boxes, 1 to 2 aim markers,
// 2 to 6 renderers, 8 to 30 path points, every swim type; one in four with a camera of its
// own, one in five "2D", one in six rolling; three cameras) ticks every frame. Each
// iteration is one frame of 1/60 s:
//   Movers        every mover's frame advance, called directly
//   Manager       the manager's walk, called directly (the movers advance untimed before it)
//   Frame         a whole engine frame: the walk, the movers and the engine's own work
//                 (the fish materials name no registered shader, so nothing records a draw)
//   FrameLua      the same with BeforeUpdate, EndUpdate and the movers' event handlers
//                 (every point) as Lua functions
//   FrameDrawn    Frame with the fish materials on a registered shader with a forward
//                 pass, so the cameras' draws record the renderers they draw
//   Reach         the memory a tick cannot do without, and nothing else: one cache line of
//                 each object a tick reads or writes (the fish record and its lists, the
//                 root and its transform, the mover, the model, every box, hit box with its
//                 object and transform, marker with its transform, renderer, and the
//                 material instance the tick writes) is read, and written back where the
//                 tick writes, walking the fish in the manager's order and asking for the
//                 lines of the fish 12 steps ahead; counter lines_per_fish. What the
//                 manager's walk costs beyond it is its arithmetic and its further lines.
// and then the baseline: one spline point per fish from its segment coefficients. Counters:
// ns_per_fish, bare_ns_per_fish, `ratio` of the two, and allocs_per_frame (global operator
// new calls while timed; Lua's own allocator is not counted). The iteration time is the
// timed part's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/log.h"
#include "engine/core/prefetch.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "fish/fish_bindings.h"
#include "script/lua_env_util.h"
#include "support/fish_school.h"

namespace {

using engine::Vector3;
using testing_support::FishSchool;

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kReachAhead = 12;  // fish between asking for a fish's lines and reading them

enum class Mode { Movers, Manager, Frame, FrameLua, FrameDrawn, Reach };

// One segment's cubic, as the baseline evaluates it.
struct Cubic {
  Vector3 a, b, c, d;
};

std::vector<Cubic> Coefficients(const std::vector<Vector3>& p) {
  const int m = static_cast<int>(p.size()) - 1;
  const float s = 0.5f;
  auto at = [&](int i) { return p[static_cast<std::size_t>(std::clamp(i, 0, m))]; };
  std::vector<Cubic> out;
  for (int i = 0; i < m; ++i) {
    Vector3 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    out.push_back({-s * p0 + (2 - s) * p1 + (s - 2) * p2 + s * p3,
                   2 * s * p0 + (s - 3) * p1 + (3 - 2 * s) * p2 - s * p3, s * (p2 - p0), p1});
  }
  return out;
}

struct World {
  explicit World(const FishSchool::Options& options) : school(options) {
    for (const auto& points : school.paths) paths.push_back(Coefficients(*points));
  }
  FishSchool school;
  std::vector<std::vector<Cubic>> paths;  // the baseline's copy of every path
};

// One fish's objects for Reach: a line of each, and whether the tick writes it.
struct Line {
  unsigned char* at;
  bool written;
};
using Lines = std::vector<Line>;

std::vector<Lines> ReachedLines(const FishSchool& school) {
  static const int rotEnum = engine::PropertyToID("_RotEnum");
  std::vector<Lines> all;
  for (const auto& record : school.fish) {
    const krodu::CSFish& fish = *record;
    Lines lines;
    auto add = [&](const void* object, bool written) {
      if (object)
        lines.push_back({static_cast<unsigned char*>(const_cast<void*>(object)), written});
    };
    auto list = [&](const auto& items) {
      if (!items.empty()) add(items.data(), false);
    };
    add(&fish, false);
    list(fish.normal_collider_transforms());
    list(fish.aim_collider_transforms());
    list(fish.collider2ds());
    list(fish.aim_collider2ds());
    list(fish.renderers());
    add(fish.fish.get(), false);
    add(fish.fish->transform(), true);
    add(fish.cardinal_spline_to.get(), false);
    // Reading a box's world pose makes and keeps it: the boxes and their model are written.
    for (const auto& box : fish.normal_collider_transforms()) add(box.get(), true);
    for (const auto& box : fish.aim_collider_transforms()) add(box.get(), true);
    const engine::SceneObject* model = fish.swim_fish().get();
    if (model) {
      add(model->transform(), true);
      add(model, false);
    }
    for (const auto& hit : fish.collider2ds()) {
      add(hit.get(), true);
      add(hit->sceneObject(), false);
      add(hit->transform(), true);
    }
    for (const auto& marker : fish.aim_collider2ds()) {
      add(marker.get(), false);
      add(marker->transform(), true);
    }
    for (const auto& renderer : fish.renderers()) {
      add(renderer.get(), false);
      list(renderer->sharedMaterials);
      const engine::Material* material =
          renderer->sharedMaterials.empty() ? nullptr : renderer->sharedMaterials.front().get();
      if (material && material->properties().Has(rotEnum, engine::PropertyKind::Int)) {
        add(material, false);
        add(material->properties().values().data(), true);
      }
    }
    all.push_back(std::move(lines));
  }
  return all;
}

// Reads a byte of every line and writes it back to those the tick writes.
unsigned ReadAndWrite(const Lines& lines) {
  unsigned sum = 0;
  for (const Line& line : lines) {
    volatile unsigned char* at = line.at;
    const unsigned char value = *at;
    sum += value;
    if (line.written) *at = value;
  }
  return sum;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void School(benchmark::State& state, Mode mode) {
  engine::Log::SetEnabled(false);
  const bool withLua = mode == Mode::FrameLua;
  if (withLua) {
    krodu::BindFish();
    krodu::LuaEnvUtil::Init();
  }
  const int count = static_cast<int>(state.range(0));
  auto world = std::make_unique<World>(
      FishSchool::Options{.count = count, .lua = withLua, .drawn = mode == Mode::FrameDrawn});
  FishSchool& school = world->school;
  const std::vector<Lines> reached =
      mode == Mode::Reach ? ReachedLines(school) : std::vector<Lines>{};
  unsigned reachSum = 0;
  uint64_t drawnPerFrame = 0;
  float time = engine::Time::time();
  double elapsed = 0;  // path seconds, for the baseline
  double timed = 0, bare = 0;
  uint64_t allocated = 0;
  Vector3 sink{};

  for (auto _ : state) {
    if (mode == Mode::Manager || mode == Mode::Reach)
      for (const auto& mover : school.movers) mover->Advance(kFrame);
    uint64_t before = bench::Allocations();
    auto t0 = std::chrono::steady_clock::now();
    switch (mode) {
      case Mode::Movers:
        for (const auto& mover : school.movers) mover->Advance(kFrame);
        break;
      case Mode::Manager:
        time += kFrame;
        school.manager->UpdateFishes(time);
        break;
      case Mode::Reach:
        for (int i = static_cast<int>(reached.size()) - 1; i >= 0; --i) {
          if (i >= kReachAhead)
            for (const Line& line : reached[static_cast<std::size_t>(i - kReachAhead)])
              engine::PrefetchLine(line.at);
          reachSum += ReadAndWrite(reached[static_cast<std::size_t>(i)]);
        }
        break;
      case Mode::Frame:
      case Mode::FrameLua:
      case Mode::FrameDrawn:
        school.player.Step(kFrame);
        break;
    }
    double seconds = Since(t0);
    allocated += bench::Allocations() - before;
    if (mode == Mode::FrameDrawn) {
      drawnPerFrame = 0;
      for (const engine::FrameRecord& r : engine::Graphics::log().records())
        drawnPerFrame += r.drawn.size();
    }

    elapsed += kFrame;
    auto t1 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < world->paths.size(); ++i) {
      const std::vector<Cubic>& path = world->paths[i];
      float u = std::min(static_cast<float>(elapsed) / school.durations[i], 1.0f);
      float at = u * static_cast<float>(path.size());
      int k = std::min(static_cast<int>(at), static_cast<int>(path.size()) - 1);
      float t = at - static_cast<float>(k);
      const Cubic& c = path[static_cast<std::size_t>(k)];
      sink += ((c.a * t + c.b) * t + c.c) * t + c.d;
    }
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(reachSum);
    bare += Since(t1);
    timed += seconds;
    state.SetIterationTime(seconds);
  }
  // Two callbacks a tick, and the movers' point events on top.
  const bool called = !withLua || krodu::LuaEnvUtil::LuaEnv->Global().Get("calls").AsInteger() >=
                                      2 * static_cast<int64_t>(state.iterations()) * count;
  world.reset();
  if (withLua) krodu::LuaEnvUtil::Clear();
  if (!called) {
    state.SkipWithError("the Lua callbacks did not run every tick");
    return;
  }
  if (mode == Mode::FrameDrawn && drawnPerFrame == 0) {
    state.SkipWithError("no camera recorded a drawn renderer");
    return;
  }
  const double fishFrames = static_cast<double>(state.iterations()) * count;
  state.counters["ns_per_fish"] = timed / fishFrames * 1e9;
  state.counters["bare_ns_per_fish"] = bare / fishFrames * 1e9;
  state.counters["ratio"] = timed / bare;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations());
  if (mode == Mode::Reach) {
    std::size_t lines = 0;
    for (const Lines& fish : reached) lines += fish.size();
    state.counters["lines_per_fish"] = static_cast<double>(lines) / count;
  }
}

void Movers(benchmark::State& state) {
  School(state, Mode::Movers);
}
void Manager(benchmark::State& state) {
  School(state, Mode::Manager);
}
void Reach(benchmark::State& state) {
  School(state, Mode::Reach);
}
void Frame(benchmark::State& state) {
  School(state, Mode::Frame);
}
void FrameLua(benchmark::State& state) {
  School(state, Mode::FrameLua);
}
void FrameDrawn(benchmark::State& state) {
  School(state, Mode::FrameDrawn);
}

#define FISH_BENCH(name)                                                                     \
  BENCHMARK(name)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(600)->UseManualTime()->Unit( \
      benchmark::kMillisecond)

FISH_BENCH(Movers);
FISH_BENCH(Manager);
FISH_BENCH(Frame);
FISH_BENCH(FrameLua);
FISH_BENCH(FrameDrawn);
FISH_BENCH(Reach);

}  // namespace

BENCHMARK_MAIN();
