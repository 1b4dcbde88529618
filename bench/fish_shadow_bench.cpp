// The fish shadow's per-frame work in each render mode, against a plain loop over the
// same casters' bounds in the same run, and the cost of a full rebuild of the caster list.
//
// BM_ShadowFrame/<mode>/<casters>: mode 0 proxy, 1 mesh, 2 command buffer, 3 command
// buffer with the material keyword instead of the global one; 50, 200 or 500 mesh
// casters of 2 sub-meshes under one root, sharing 4 receiving materials. One iteration
// is one frame of the component's begin-camera work (for the light camera in the camera
// modes, for the first game camera in command-buffer mode), the frame log and the queued
// draws cleared as the pipeline does. The baseline grows a box by each caster's world
// bounds. Counters: ns_per_caster, plain_ns_per_caster, `ratio`, and allocs_per_frame
// (global operator new calls while timed, after warm-up; target 0). The recording device
// copies the global keywords into every draw record of its frame log, and
// "_GLOBALSHADOW_ON" is too long to be stored without an allocation: mode 2 counts one
// per draw for that, mode 3 shows the component's own path without it.
//
// BM_ShadowRebuild/<mode>/<casters>: one GetRenderers (outside play mode, so proxies,
// material copies and records are freed at once). Counters: us_per_rebuild,
// ns_per_caster and `ratio` against the same plain loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/application.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/player/player.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/shader.h"
#include "render/features/aabb_shadow_fish.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using Clock = std::chrono::steady_clock;

struct Scene {
  engine::Player player;
  Ref<SceneObject> school;
  std::vector<Ref<engine::Renderer>> casters;
  Ref<krodu::AABBShadowFish> shadow;
  Ref<engine::Camera> game;

  Scene(int mode, int count) {
    engine::Application::set_isPlaying(true);
    auto depth = std::make_shared<engine::Shader>("Bench/FishDepth");
    depth->passes.push_back({"CustomDepthOnly", {{"LightMode", "CustomDepthOnly"}}});
    auto fish = std::make_shared<engine::Shader>("Bench/Fish");
    fish->properties.push_back({"_DyShadow", engine::ShaderPropertyType::Texture, {}, "white"});
    std::vector<Ref<engine::Material>> materials;
    for (int m = 0; m < 4; ++m) materials.push_back(std::make_shared<engine::Material>(fish));

    auto mesh = std::make_shared<engine::Mesh>("fish");
    mesh->set_vertices({{-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0.2f}, {0, -0.5f, 0.2f}});
    mesh->set_subMeshCount(2);
    const int32_t upper[] = {0, 1, 2}, lower[] = {0, 1, 3};
    mesh->SetTriangles(upper, 0);
    mesh->SetTriangles(lower, 1);

    school = SceneObject::Create("school");
    for (int i = 0; i < count; ++i) {
      auto object = SceneObject::Create("fish" + std::to_string(i));
      object->transform()->SetParent(school->transform(), false);
      object->transform()->set_localPosition(
          {static_cast<float>(i % 25), 0, static_cast<float>(i / 25)});
      object->AddComponent<engine::MeshFilter>()->sharedMesh = mesh;
      auto renderer = object->AddComponent<engine::MeshRenderer>();
      renderer->sharedMaterials = {materials[static_cast<std::size_t>(i % 4)],
                                   materials[static_cast<std::size_t>((i + 1) % 4)]};
      casters.push_back(renderer);
    }
    game = SceneObject::Create("game")->AddComponent<engine::Camera>();

    auto object = SceneObject::Create("shadow");
    object->SetActive(false);
    object->transform()->set_eulerAngles({60, 30, 0});
    shadow = object->AddComponent<krodu::AABBShadowFish>();
    shadow->IOSShadowShader = depth;
    shadow->DrawMeshShadowSystem = mode == 1;
    shadow->UseCommandBufferShadow = mode >= 2;
    shadow->OpenLocalKeyWord = mode == 3;
    shadow->renderObjects = {
        {engine::RefOf(school->transform()), krodu::AABBShadowFish::RendererType::All}};
    object->SetActive(true);
  }

  const Ref<engine::Camera>& camera() const {
    return shadow->UseCommandBufferShadow ? game : shadow->lightCam();
  }

  void Frame(engine::ScriptableRenderContext& context) {
    ++engine::Runtime::Get().clock.frameCount;  // once per frame in play mode
    engine::Graphics::log().Clear();
    engine::Graphics::ClearQueuedDraws();
    shadow->OnBeginCameraRendering(context, camera());
  }

  void Plain() const {
    engine::Bounds box(Vector3{}, {0.01f, 0.01f, 0.01f});
    for (const auto& caster : casters) box.Encapsulate(caster->bounds());
    benchmark::DoNotOptimize(box);
  }
};

void BM_ShadowFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  Scene scene(mode, count);
  engine::ScriptableRenderContext context;
  for (int i = 0; i < 3; ++i) scene.Frame(context);  // warm-up: buffers take their storage
  double ns = 0, plainNs = 0;
  uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t before = bench::Allocations();
    const auto t0 = Clock::now();
    scene.Frame(context);
    const auto t1 = Clock::now();
    allocs += bench::Allocations() - before;
    scene.Plain();
    const auto t2 = Clock::now();
    ++frames;
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double perCaster = static_cast<double>(frames) * count;
  state.counters["ns_per_caster"] = ns / perCaster;
  state.counters["plain_ns_per_caster"] = plainNs / perCaster;
  state.counters["ratio"] = ns / plainNs;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}

void BM_ShadowRebuild(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  Scene scene(mode, count);
  engine::Application::set_isPlaying(false);  // destroys at once: nothing piles up
  double ns = 0, plainNs = 0;
  uint64_t rebuilds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    scene.shadow->GetRenderers();
    const auto t1 = Clock::now();
    scene.Plain();
    const auto t2 = Clock::now();
    ++rebuilds;
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(rebuilds);
  state.counters["us_per_rebuild"] = ns / n / 1000;
  state.counters["ns_per_caster"] = ns / (n * count);
  state.counters["ratio"] = ns / plainNs;
  engine::Application::set_isPlaying(true);
}

void FrameCases(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1, 2, 3})
    for (int count : {50, 200, 500}) b->Args({mode, count});
}

void RebuildCases(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1, 2})
    for (int count : {50, 200, 500}) b->Args({mode, count});
}

BENCHMARK(BM_ShadowFrame)->Apply(FrameCases)->UseManualTime();
BENCHMARK(BM_ShadowRebuild)->Apply(RebuildCases)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
