// The show light rig's apply and the post panel's spot shadow map, each against a plain
// loop writing the same arrays in the same run.
//
// BM_ApplyRecorded: a stage of 20 ShowLights in 4 groups (5 each, the three kinds,
// priorities mixed, the first one casting the shadow) applied once per frame in play
// mode. BM_ApplyDynamic: 40 ShowDynamicLights (the first with a real-time shadow). The
// baseline of both writes the four 20-slot light arrays, the two counts and the frame
// globals from values read off the lights into plain storage. BM_RenderShadow: 50
// casters of 4 materials each rendered into the shadow map for 3 cameras a frame; the
// baseline appends one plain record per draw and writes the shadow globals into plain
// storage. Counters: ns_per_frame, plain_ns_per_frame, `ratio`, and allocs_per_frame
// (global operator new calls while timed, after warm-up frames; target 0).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/player/player.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/shader.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_light.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_post_panel.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::Vector4;
using Clock = std::chrono::steady_clock;

// What the baseline writes: the four light arrays, the counts and the frame globals
// the rig writes per apply (fog, exposure, environment, time, frame index).
struct PlainGlobals {
  std::array<Vector4, 20> position, intensity, direction, shadow;
  float counts[2];
  Vector4 frame[16];
  engine::Matrix4x4 matrices[5];
};

struct Timing {
  double ns = 0, plainNs = 0;
  uint64_t allocs = 0, frames = 0;
  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(frames);
    state.counters["ns_per_frame"] = ns / n;
    state.counters["plain_ns_per_frame"] = plainNs / n;
    state.counters["ratio"] = ns / plainNs;
    state.counters["allocs_per_frame"] = static_cast<double>(allocs) / n;
  }
};

template <class Work, class Plain>
void Run(benchmark::State& state, Work work, Plain plain) {
  for (int i = 0; i < 3; ++i) work();  // warm-up: caches, buffers and the log take storage
  Timing timing;
  for (auto _ : state) {
    const uint64_t before = bench::Allocations();
    const auto t0 = Clock::now();
    work();
    const auto t1 = Clock::now();
    timing.allocs += bench::Allocations() - before;
    ++timing.frames;
    plain();
    const auto t2 = Clock::now();
    timing.ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    timing.plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  timing.Report(state);
}

void PlainFrame(PlainGlobals& g, double time) {
  const float t = static_cast<float>(time);
  for (int i = 0; i < 16; ++i) g.frame[i] = {t, t * 2, t * 3, static_cast<float>(i)};
  for (auto& m : g.matrices) m = engine::Matrix4x4::identity();
  benchmark::DoNotOptimize(&g);
}

void BM_ApplyRecorded(benchmark::State& state) {
  engine::Player player;
  engine::Application::set_isPlaying(true);
  auto rigObject = SceneObject::Create("rig");
  std::vector<Ref<krodu::ShowLight>> lights;
  for (int group = 0; group < 4; ++group) {
    auto parent = SceneObject::Create("group" + std::to_string(group));
    parent->transform()->SetParent(rigObject->transform(), false);
    for (int i = 0; i < 5; ++i) {
      auto object = SceneObject::Create("light");
      object->transform()->SetParent(parent->transform(), false);
      object->transform()->set_localPosition({float(i), float(group), 1});
      auto light = object->AddComponent<krodu::ShowLight>();
      light->Type = static_cast<krodu::ShowLight::LightKind>((group * 5 + i) % 3);
      light->Priority = static_cast<float>((i * 7 + group) % 4);
      light->CastShadow = group == 0 && i == 0;
      lights.push_back(light);
    }
  }
  auto panel = SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  auto rig = rigObject->AddComponent<krodu::ShowLightRig>();
  PlainGlobals plain;
  double time = 0;
  Run(
      state,
      [&] {
        engine::Graphics::log().Clear();  // as the pipeline does each frame
        rig->Apply(time += 0.016);
      },
      [&] {
        for (std::size_t s = 0; s < lights.size(); ++s) {
          const krodu::ShowLight& l = *lights[s];
          const Vector3 p = l.transform()->position();
          const Vector3 f = l.transform()->forward();
          const float k = l.Intensity * l.IntensityMultiplier;
          plain.position[s] = {p.x, p.y, p.z, 1 / (l.Range * l.Range)};
          plain.intensity[s] = {l.Color.r * k, l.Color.g * k, l.Color.b * k, 0};
          plain.direction[s] = {-f.x, -f.y, -f.z, 1};
          plain.shadow[s] = {-1, static_cast<float>(l.LightLayers), -1, 0};
        }
        plain.counts[0] = 20;
        plain.counts[1] = 3;
        PlainFrame(plain, time);
      });
}
BENCHMARK(BM_ApplyRecorded)->UseManualTime();

void BM_ApplyDynamic(benchmark::State& state) {
  engine::Player player;
  engine::Application::set_isPlaying(true);
  auto rigObject = SceneObject::Create("rig");
  std::vector<Ref<krodu::ShowDynamicLight>> lights;
  for (int i = 0; i < 40; ++i) {
    auto object = SceneObject::Create("dyn");
    object->transform()->SetParent(rigObject->transform(), false);
    object->transform()->set_localPosition({float(i % 7), float(i % 5), float(i % 3)});
    auto light = object->AddComponent<krodu::ShowDynamicLight>();
    light->type = static_cast<krodu::ShowDynamicLight::LightType>(i % 3);
    light->Priority = i % 5;
    light->lightLayerMask = 1u << (i % 3);
    if (i == 0) light->shadow = krodu::ShowDynamicLight::ShadowType::RealTime;
    lights.push_back(light);
  }
  auto panel = SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  auto rig = rigObject->AddComponent<krodu::ShowLightRig>();
  PlainGlobals plain;
  double time = 0;
  Run(
      state,
      [&] {
        engine::Graphics::log().Clear();  // as the pipeline does each frame
        rig->Apply(time += 0.016);
      },
      [&] {
        for (std::size_t s = 0; s < 20; ++s) {
          const krodu::ShowDynamicLight& l = *lights[s];
          const Vector3 p = l.transform()->position();
          const Vector3 f = l.transform()->forward();
          const engine::Color c = l.GetColoredLightBrightness();
          plain.position[s] = {p.x, p.y, p.z, 1 / (l.range * l.range)};
          plain.intensity[s] = {c.r, c.g, c.b, 0};
          plain.direction[s] = {-f.x, -f.y, -f.z, 1};
          plain.shadow[s] = {-1, static_cast<float>(l.lightLayerMask), -1, 0};
        }
        plain.counts[0] = 20;
        plain.counts[1] = 3;
        PlainFrame(plain, time);
      });
}
BENCHMARK(BM_ApplyDynamic)->UseManualTime();

struct PlainDraw {
  Ref<engine::Renderer> renderer;
  Ref<engine::Material> material;
  int subMesh, pass;
};

void BM_RenderShadow(benchmark::State& state) {
  engine::Player player;
  engine::Shader::Register(std::make_shared<engine::Shader>("Hidden/Show/SpotShadowDepth"));
  auto lit = std::make_shared<engine::Shader>("Bench/Lit");
  std::vector<Ref<engine::Material>> materials;
  for (int m = 0; m < 4; ++m) {
    materials.push_back(std::make_shared<engine::Material>(lit));
    materials.back()->SetFloat("_Cutoff", 0.1f * static_cast<float>(m));
  }
  auto panel = SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  for (int i = 0; i < 50; ++i) {
    auto renderer = SceneObject::Create("caster")->AddComponent<engine::MeshRenderer>();
    renderer->sharedMaterials = materials;
    panel->ShadowCasters.push_back(renderer);
  }
  panel->SetShadow(
      true,
      engine::Matrix4x4::Ortho(-2, 2, -2, 2, -20, 20) * engine::Matrix4x4::Scale({1, 1, -1}) *
          engine::Matrix4x4::TRS({0, 1, 0}, engine::Quaternion::Euler(50, 30, 0), {1, 1, 1})
              .inverse(),
      2);
  engine::ScriptableRenderContext context;
  std::vector<PlainDraw> draws;
  draws.reserve(3 * 50 * 4);
  std::array<engine::Matrix4x4, 4> matrices{};
  std::array<Vector4, 12> globals{};
  Run(
      state,
      [&] {
        engine::Graphics::log().Clear();
        for (int camera = 0; camera < 3; ++camera) panel->RenderShadow(context);
      },
      [&] {
        draws.clear();
        for (int camera = 0; camera < 3; ++camera) {
          for (const auto& r : panel->ShadowCasters)
            for (int k = 0; k < 4; ++k) draws.push_back({r, r->sharedMaterials[k], 0, 0});
          matrices[0] = matrices[1] =
              panel->ShadowCasters.front()->transform()->localToWorldMatrix();
          for (auto& g : globals) g = {1, 8, 0.0005f, float(camera)};
        }
        benchmark::DoNotOptimize(draws.data());
        benchmark::DoNotOptimize(&matrices);
        benchmark::DoNotOptimize(&globals);
      });
}
BENCHMARK(BM_RenderShadow)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
