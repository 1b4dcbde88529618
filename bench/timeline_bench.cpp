// The show stage's cross-fade against a plain copy of the same data in the same run.
//
// A stage of 20 skinned mesh renderers with 15 bones each (300 bones) and 30 colours
// each in their property blocks, their shader declaring those 30 colours among 40
// properties. BM_CrossFadeCapture: the capture run at the end of every step (the pose of
// every bone and every block colour the shader declares). BM_CrossFadeBlendFrame: a step
// during a blend (the blend of every bone and colour, the blocks loaded and written back,
// then the capture). The baseline of both copies the 300 local poses and the 600 block
// colours into plain arrays. Counters: ns_per_frame, plain_ns_per_frame, `ratio`, and
// allocs_per_frame (global operator new calls while timed, after warm-up frames; target 0).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/player/player.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "render/show/show_timeline.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using Clock = std::chrono::steady_clock;

constexpr int kRenderers = 20;
constexpr int kBonesEach = 15;
constexpr int kColours = 30;

struct Stage {
  Ref<SceneObject> root;
  std::vector<Ref<engine::SkinnedMeshRenderer>> renderers;
  std::vector<engine::Transform*> bones;
};

Stage MakeStage() {
  auto shader = std::make_shared<engine::Shader>("UE/Show/Bench");
  for (int i = 0; i < kColours + 10; ++i)
    shader->properties.push_back(
        {"_P" + std::to_string(i),
         i < kColours ? engine::ShaderPropertyType::Color : engine::ShaderPropertyType::Float,
         {},
         ""});
  auto material = std::make_shared<engine::Material>(shader);
  Stage stage;
  stage.root = SceneObject::Create("stage");
  for (int r = 0; r < kRenderers; ++r) {
    auto object = SceneObject::Create("skin");
    object->transform()->SetParent(stage.root->transform(), false);
    auto renderer = object->AddComponent<engine::SkinnedMeshRenderer>();
    renderer->sharedMaterials = {material};
    engine::Transform* parent = stage.root->transform();
    for (int b = 0; b < kBonesEach; ++b) {
      auto bone = SceneObject::Create("bone");
      bone->transform()->SetParent(parent, false);
      bone->transform()->set_localPosition({0, 0.1f * static_cast<float>(b), 0});
      renderer->bones.push_back(engine::RefOf(bone->transform()));
      stage.bones.push_back(bone->transform());
      parent = bone->transform();
    }
    engine::MaterialPropertyBlock block;
    for (int c = 0; c < kColours; ++c)
      block.SetColor(shader->GetPropertyNameId(c), {0.1f * static_cast<float>(c), 0.5f, 1, 1});
    renderer->SetPropertyBlock(&block);
    stage.renderers.push_back(renderer);
  }
  return stage;
}

struct PlainPose {
  engine::Vector3 p, s;
  engine::Quaternion r;
};

// The same data copied plainly: every bone's local pose and every block colour.
struct PlainCopy {
  std::array<PlainPose, kRenderers * kBonesEach> poses;
  std::array<engine::Vector4, kRenderers * kColours> colours;
  void Run(const Stage& stage) {
    for (std::size_t i = 0; i < stage.bones.size(); ++i) {
      const engine::Transform& t = *stage.bones[i];
      poses[i] = {t.localPosition(), t.localScale(), t.localRotation()};
    }
    std::size_t n = 0;
    for (const auto& r : stage.renderers)
      for (const engine::PropertyValue& v : r->propertyBlock().sheet().values())
        colours[n++] = v.asVector();
    benchmark::DoNotOptimize(poses.data());
    benchmark::DoNotOptimize(colours.data());
  }
};

template <class Work>
void Run(benchmark::State& state, const Stage& stage, Work work) {
  for (int i = 0; i < 3; ++i) work();  // warm-up: the lists and blocks take their storage
  PlainCopy plain;
  double ns = 0, plainNs = 0;
  uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t before = bench::Allocations();
    const auto t0 = Clock::now();
    work();
    const auto t1 = Clock::now();
    allocs += bench::Allocations() - before;
    ++frames;
    plain.Run(stage);
    const auto t2 = Clock::now();
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(frames);
  state.counters["ns_per_frame"] = ns / n;
  state.counters["plain_ns_per_frame"] = plainNs / n;
  state.counters["ratio"] = ns / plainNs;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / n;
}

void BM_CrossFadeCapture(benchmark::State& state) {
  engine::Player player;
  const Stage stage = MakeStage();
  krodu::ShowCrossFade fade;
  fade.Gather(*stage.root->transform());
  if (fade.transforms().size() != stage.bones.size()) state.SkipWithError("bones not gathered");
  Run(state, stage, [&] { fade.Capture(); });
  if (fade.colors().size() != static_cast<std::size_t>(kRenderers * kColours))
    state.SkipWithError("colours not captured");
}
BENCHMARK(BM_CrossFadeCapture)->UseManualTime();

void BM_CrossFadeBlendFrame(benchmark::State& state) {
  engine::Player player;
  const Stage stage = MakeStage();
  krodu::ShowCrossFade fade;
  fade.Gather(*stage.root->transform());
  fade.Capture();
  float moved = 0;
  Run(state, stage, [&] {
    // The animation moves the bones every frame; the blend runs on and never ends.
    moved += 0.001f;
    for (engine::Transform* bone : stage.bones) bone->set_localPosition({moved, 0, 0});
    if (!fade.blending()) fade.Start();
    fade.Blend(0.016f, 1e9f);
    fade.Capture();
  });
}
BENCHMARK(BM_CrossFadeBlendFrame)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
