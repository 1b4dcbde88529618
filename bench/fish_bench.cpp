// Many fish a frame: the path movers, the manager's ticks, and whole frames, against a
// bare spline evaluation loop over the same paths.
//
// A school of N fish (2 to 4 hit boxes, 1 to 2 aim markers, 2 to 6 renderers, 8 to 30
// path points, every swim type; one in four with a camera of its own, one in five "2D",
// one in six rolling) ticks every frame. Each iteration is one frame of 1/60 s:
//   Movers        every mover's frame advance, called directly
//   Manager       the manager's walk, called directly (the movers advance untimed before it)
//   Frame         a whole engine frame: the walk, the movers and the engine's own work
//   FrameLua      the same with BeforeUpdate, EndUpdate and the movers' event handlers
//                 (every point) as Lua functions
// and then the baseline: one spline point per fish from its segment coefficients. Counters:
// ns_per_fish, bare_ns_per_fish, `ratio` of the two, and allocs_per_frame (global operator
// new calls while timed; Lua's own allocator is not counted). The iteration time is the
// timed part's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/kinds/assets.h"
#include "engine/lua/marshal.h"
#include "engine/physics/components.h"
#include "engine/player/player.h"
#include "engine/render/components.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish.h"
#include "fish/cs_fish_mgr.h"
#include "fish/fish_bindings.h"
#include "script/lua_env_util.h"
#include "allocation_counter.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using krodu::CardinalSplineTo;
using krodu::CSFish;
using krodu::CSFishMgr;

constexpr float kFrame = 1.0f / 60.0f;

enum class Mode { Movers, Manager, Frame, FrameLua };

// One segment's cubic, as the baseline evaluates it.
struct Cubic {
  Vector3 a, b, c, d;
};

Ref<SceneObject> Child(SceneObject& parent, const char* name) {
  Ref<SceneObject> child = SceneObject::Create(name);
  child->transform()->SetParent(parent.transform(), false);
  return child;
}

Ref<engine::Camera> MakeCamera(const char* name, const Vector3& position) {
  Ref<SceneObject> object = SceneObject::Create(name);
  object->transform()->set_position(position);
  return object->AddComponent<engine::Camera>();
}

struct World {
  engine::Player player;  // first: a fresh engine for the school
  Ref<CSFishMgr> manager;
  std::vector<std::shared_ptr<CSFish>> fish;
  std::vector<Ref<CardinalSplineTo>> movers;
  std::vector<std::vector<Cubic>> paths;  // the baseline's copy of every path
  std::vector<float> durations;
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

std::unique_ptr<World> MakeWorld(int count, bool withLua) {
  auto world = std::make_unique<World>();
  engine::Screen::SetResolution(1280, 720);
  Ref<engine::Camera> main = MakeCamera("main camera", {0, 0, -60});
  main->sceneObject()->set_tag("MainCamera");
  Ref<engine::Camera> fishing = MakeCamera("fishing camera", {0, 0, -60});
  Ref<engine::Camera> own = MakeCamera("far side camera", {0, 0, 80});
  own->transform()->set_rotation(engine::Quaternion::Euler(0, 180, 0));
  world->manager = CSFishMgr::Instance();
  world->manager->fishing_camera = fishing;
  world->manager->canvas_width = 1280;
  world->manager->canvas_height = 720;
  world->manager->scale_factor = 1;

  // Few roots: the engine's object walks copy the root list.
  Ref<SceneObject> school = SceneObject::Create("school");
  Ref<SceneObject> shapes = SceneObject::Create("shapes");
  auto flagged = std::make_shared<engine::Material>("fish");
  flagged->SetInt("_RotEnum", 0);
  auto plain = std::make_shared<engine::Material>("fin");

  engine::lua::LuaFunction before, after, handler;
  if (withLua) {
    krodu::LuaEnvUtil::LuaEnv->DoString(
        "calls = 0\n"
        "before = function() calls = calls + 1 end\n"
        "after = function() calls = calls + 1 end\n"
        "handler = function(kind, index) calls = calls + 1 end\n",
        "fish_bench");
    auto global = krodu::LuaEnvUtil::LuaEnv->Global();
    before = global.Get("before").AsFunction();
    after = global.Get("after").AsFunction();
    handler = global.Get("handler").AsFunction();
  }
  lua_State* L = withLua ? krodu::LuaEnvUtil::LuaEnv->state() : nullptr;

  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> x(-40, 40), y(-20, 20), z(0, 20), part(-1, 1);
  for (int i = 0; i < count; ++i) {
    Ref<SceneObject> root = Child(*school, "fish");
    Ref<CardinalSplineTo> mover = root->AddComponent<CardinalSplineTo>();
    auto points = std::make_shared<CardinalSplineTo::PointList>();
    for (int k = 0, n = 8 + i % 23; k < n; ++k)
      points->push_back({x(random), y(random), z(random)});
    world->paths.push_back(Coefficients(*points));
    float duration = 30.0f + static_cast<float>(i % 20);
    world->durations.push_back(duration);
    mover->SetLineData(duration, points);
    if (withLua) mover->SetEventHandler(handler, true);
    mover->Init();

    Ref<SceneObject> model = Child(*root, "model");
    std::vector<Ref<SceneObject>> shapeObjects;
    for (int k = 0, n = 2 + i % 3; k < n; ++k) {
      Ref<SceneObject> box = Child(*model, "normal_box");
      box->AddComponent<engine::MeshCollider>();
      box->transform()->set_localPosition({part(random), part(random), part(random)});
      box->transform()->set_localScale({2, 1, 1});
      Ref<SceneObject> hit = Child(*shapes, "hit");
      hit->AddComponent<engine::BoxCollider2D>();
      shapeObjects.push_back(hit);
    }
    for (int k = 0, n = 1 + i % 2; k < n; ++k) {
      Ref<SceneObject> box = Child(*model, "aim_box");
      box->AddComponent<engine::MeshCollider>();
      box->transform()->set_localPosition({part(random), part(random), 0});
      shapeObjects.push_back(Child(*shapes, "marker"));
    }
    for (int k = 0, n = 2 + i % 5; k < n; ++k)
      Child(*model, "part")->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(
          k % 2 ? plain : flagged);

    auto record = CSFish::CreateInstance();
    record->fish = root;
    record->cardinal_spline_to = mover;
    record->fish_model_type = i % 5 == 0 ? "2D" : "3D";
    record->set_swim_fish(model);
    record->set_collider2ds(shapeObjects);
    record->swim_type = 1 + i % 8;
    record->flip_type = i % 3 == 0 ? 1 : 0;
    record->inverse = i % 7 == 0;
    if (i % 4 == 0) record->fish_camera = own;
    if (i % 6 == 0) {
      record->rotation_time = 1e6f;
      record->rotation_speed = 30;
    }
    if (withLua) {
      record->set_BeforeUpdate(engine::lua::ValueAs<CSFish::Callback>(L, before));
      record->set_EndUpdate(engine::lua::ValueAs<CSFish::Callback>(L, after));
    }
    world->manager->AddFishForUpdate(record);
    world->fish.push_back(std::move(record));
    world->movers.push_back(std::move(mover));
  }
  // Starts the components and makes the renderers' own materials.
  world->player.StepFrames(3, kFrame);
  return world;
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
  std::unique_ptr<World> world = MakeWorld(count, withLua);
  float time = engine::Time::time();
  double elapsed = 0;  // path seconds, for the baseline
  double timed = 0, bare = 0;
  uint64_t allocated = 0;
  Vector3 sink{};

  for (auto _ : state) {
    if (mode == Mode::Manager)
      for (const auto& mover : world->movers) mover->Advance(kFrame);
    uint64_t before = bench::Allocations();
    auto t0 = std::chrono::steady_clock::now();
    switch (mode) {
      case Mode::Movers:
        for (const auto& mover : world->movers) mover->Advance(kFrame);
        break;
      case Mode::Manager:
        time += kFrame;
        world->manager->UpdateFishes(time);
        break;
      case Mode::Frame:
      case Mode::FrameLua:
        world->player.Step(kFrame);
        break;
    }
    double seconds = Since(t0);
    allocated += bench::Allocations() - before;

    elapsed += kFrame;
    auto t1 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < world->paths.size(); ++i) {
      const std::vector<Cubic>& path = world->paths[i];
      float u = std::min(static_cast<float>(elapsed) / world->durations[i], 1.0f);
      float at = u * static_cast<float>(path.size());
      int k = std::min(static_cast<int>(at), static_cast<int>(path.size()) - 1);
      float t = at - static_cast<float>(k);
      const Cubic& c = path[static_cast<std::size_t>(k)];
      sink += ((c.a * t + c.b) * t + c.c) * t + c.d;
    }
    benchmark::DoNotOptimize(sink);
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
  const double fishFrames = static_cast<double>(state.iterations()) * count;
  state.counters["ns_per_fish"] = timed / fishFrames * 1e9;
  state.counters["bare_ns_per_fish"] = bare / fishFrames * 1e9;
  state.counters["ratio"] = timed / bare;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations());
}

void Movers(benchmark::State& state) {
  School(state, Mode::Movers);
}
void Manager(benchmark::State& state) {
  School(state, Mode::Manager);
}
void Frame(benchmark::State& state) {
  School(state, Mode::Frame);
}
void FrameLua(benchmark::State& state) {
  School(state, Mode::FrameLua);
}

#define FISH_BENCH(name)                                                                     \
  BENCHMARK(name)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(600)->UseManualTime()->Unit( \
      benchmark::kMillisecond)

FISH_BENCH(Movers);
FISH_BENCH(Manager);
FISH_BENCH(Frame);
FISH_BENCH(FrameLua);

}  // namespace

BENCHMARK_MAIN();
