// The recording device's cost per command, against appending the same records to a plain
// vector in the same run.
//
// Each iteration records one frame's worth of a post chain into a command buffer and
// executes it: per step a target bind, a global vector, a full-screen mesh draw with a
// property block of four values and a blit between two textures (4 commands a step,
// `steps` steps). The baseline appends four plain records of the same data to a cleared
// std::vector. Counters: ns_per_command, plain_ns_per_command, `ratio`, and
// allocs_per_frame (global operator new calls while timed, after a warm-up frame).
//
// BM_PostHelpers runs the show post-processing's helpers as a bloom-like chain does each
// camera: the effect material, a pyramid of `levels` temporaries each drawn with the shared
// block, the final draw into the camera target, the buffer executed, the temporaries handed
// back. Its figure is allocs_per_frame in steady state (target 0), with ns_per_frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/scene_object.h"
#include "engine/player/player.h"
#include "engine/render/command_buffer.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_shaders.h"

namespace {

using engine::Ref;

struct PlainRecord {
  int kind;
  Ref<engine::Texture> target;
  Ref<engine::Material> material;
  Ref<engine::Mesh> mesh;
  engine::Matrix4x4 matrix;
  int id;
  engine::Vector4 values[4];
};

struct Scene {
  engine::Player player;
  Ref<engine::Material> material = std::make_shared<engine::Material>();
  Ref<engine::Mesh> mesh = std::make_shared<engine::Mesh>();
  Ref<engine::RenderTexture> a = std::make_shared<engine::RenderTexture>(256, 256, 0);
  Ref<engine::RenderTexture> b = std::make_shared<engine::RenderTexture>(256, 256, 0);
  engine::MaterialPropertyBlock block;
  int ids[4] = {engine::PropertyToID("_Params"), engine::PropertyToID("_Threshold"),
                engine::PropertyToID("_MainTex_TexelSize"), engine::PropertyToID("_Intensity")};
  engine::CommandBuffer cmd{"ShowEffect"};

  Scene() {
    for (int i = 0; i < 4; ++i) block.SetVector(ids[i], {1, 2, 3, 4});
    material->SetFloat("_Gain", 1);
  }

  void Frame(int steps) {
    cmd.Clear();
    for (int s = 0; s < steps; ++s) {
      cmd.SetRenderTarget(s % 2 ? a : b, engine::RenderBufferLoadAction::DontCare,
                          engine::RenderBufferStoreAction::Store);
      cmd.SetGlobalVector(ids[s % 4], {float(s), 0, 0, 1});
      cmd.DrawMesh(mesh, engine::Matrix4x4::identity(), material, 0, s % 3, &block);
      cmd.Blit(s % 2 ? a : b, s % 2 ? b : a, material, 1);
    }
    engine::Graphics::log().Clear();
    engine::Graphics::ExecuteCommandBuffer(cmd);
  }
};

void BM_DeviceCommands(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  Scene scene;
  std::vector<PlainRecord> plain;
  scene.Frame(steps);  // warm-up: the buffer and the log take their storage
  double deviceNs = 0, plainNs = 0;
  uint64_t allocs = 0, frames = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    uint64_t before = bench::Allocations();
    auto t0 = Clock::now();
    scene.Frame(steps);
    auto t1 = Clock::now();
    allocs += bench::Allocations() - before;
    ++frames;
    plain.clear();
    for (int s = 0; s < steps; ++s) {
      const Ref<engine::Texture> target = s % 2 ? scene.a : scene.b;
      plain.push_back({0, target, nullptr, nullptr, {}, 0, {}});
      plain.push_back({1, nullptr, nullptr, nullptr, {}, scene.ids[s % 4], {{float(s), 0, 0, 1}}});
      PlainRecord draw{2, nullptr, scene.material, scene.mesh, {}, s % 3, {}};
      for (int i = 0; i < 4; ++i) draw.values[i] = scene.block.GetVector(scene.ids[i]);
      plain.push_back(draw);
      plain.push_back({3, target, scene.material, nullptr, {}, 1, {}});
    }
    benchmark::DoNotOptimize(plain.data());
    auto t2 = Clock::now();
    deviceNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  double commands = static_cast<double>(frames) * steps * 4;
  state.counters["ns_per_command"] = deviceNs / commands;
  state.counters["plain_ns_per_command"] = plainNs / commands;
  state.counters["ratio"] = deviceNs / plainNs;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}
BENCHMARK(BM_DeviceCommands)->Arg(16)->Arg(256)->UseManualTime();

void BM_PostHelpers(benchmark::State& state) {
  using krodu::ShowEffect;
  const int levels = static_cast<int>(state.range(0));
  engine::Player player;
  engine::Shader::Register(std::make_shared<engine::Shader>("Hidden/Show/Bloom"));
  auto panel = engine::SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  engine::CommandBuffer cmd("ShowEffect");
  auto frame = [&] {
    cmd.Clear();
    engine::Graphics::log().Clear();
    auto material = ShowEffect::Mat(panel.get(), krodu::ShowShader::Bloom);
    auto& block = ShowEffect::Block();
    int w = 1920, h = 1080;
    for (int i = 0; i < levels; ++i) {
      auto t = ShowEffect::Temp(w >> i, h >> i, engine::RenderTextureFormat::ARGBHalf,
                                engine::RenderTextureReadWrite::Linear);
      block.SetVector(ShowEffect::ID::MainTexTexelSize, ShowEffect::TexelSize(*t));
      ShowEffect::Draw(cmd, t, material, i % 4, &block);
    }
    ShowEffect::DrawFinal(cmd, engine::RenderTargetIdentifier::CameraTarget(),
                          engine::RenderTargetIdentifier::CameraTarget(), material, 0, &block);
    engine::Graphics::ExecuteCommandBuffer(cmd);
    ShowEffect::ReleaseTemps();
  };
  frame();  // warm-up: the pool, the material and the lists take their storage
  uint64_t allocs = 0, frames = 0;
  double ns = 0;
  for (auto _ : state) {
    uint64_t before = bench::Allocations();
    auto t0 = std::chrono::steady_clock::now();
    frame();
    auto t1 = std::chrono::steady_clock::now();
    allocs += bench::Allocations() - before;
    ++frames;
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ns_per_frame"] = ns / static_cast<double>(frames);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}
BENCHMARK(BM_PostHelpers)->Arg(8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
