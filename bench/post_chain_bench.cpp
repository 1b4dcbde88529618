// Recording the show post chain of one 1920x1080 camera with every effect on, against the
// chain with every effect off, and against appending as many plain records to a reserved
// vector, in the same run.
//
// A pass of the bench, queued on the show camera at the post-processing event, records
// the chain into a command buffer `kRuns` times a frame (the buffer cleared after each
// run, so only recording is measured, not the device). Counters: ns_per_chain,
// commands_per_chain, allocs_per_chain (global operator new calls while timed, after
// warm-up frames; target 0), and for the effects-on run off_ns_per_chain,
// plain_ns_per_chain (the same number of records appended to a vector), ratio_to_off and
// ratio_to_plain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/player/player.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/lens_flare.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/render_pass.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_light_shaft.h"
#include "render/show/show_post_panel.h"

namespace {

using engine::Ref;
using engine::SceneObject;

constexpr int kRuns = 20;
constexpr int kFrames = 30;

void RegisterShader(const char* name, std::vector<const char*> passes) {
  auto shader = std::make_shared<engine::Shader>(name);
  for (const char* pass : passes) shader->passes.push_back(engine::Shader::Pass{pass, {}});
  engine::Shader::Register(shader);
}

// Times the chain's recording inside the camera's rendering, where it has its targets.
class ChainPass final : public engine::ScriptableRenderPass {
 public:
  ChainPass() : ScriptableRenderPass("Bench.Chain") {
    renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
  }
  krodu::ShowPostPanel* panel = nullptr;
  bool timed = false;
  double ns = 0;
  uint64_t allocs = 0, runs = 0, commands = 0;

  void Execute(engine::ScriptableRenderContext& /*context*/, engine::RenderingData& data) override {
    engine::CommandBuffer* buffer = engine::CommandBufferPool::Get("Bench.Chain");
    for (int i = 0; i < kRuns; ++i) {
      const uint64_t before = bench::Allocations();
      const auto start = std::chrono::steady_clock::now();
      krodu::ShowEffect::Render(*buffer, *panel, data, true, false);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const uint64_t made = bench::Allocations() - before;
      if (timed) {
        ns += std::chrono::duration<double, std::nano>(elapsed).count();
        allocs += made;
        commands += buffer->commands().size();
        ++runs;
      }
      buffer->Clear();
    }
    engine::CommandBufferPool::Release(buffer);
  }
};

struct Stage {
  engine::Player player;
  Ref<krodu::ShowPostPanel> panel;
  Ref<engine::Camera> camera;
  ChainPass pass;
  int token = 0;

  explicit Stage(bool effects) {
    engine::Screen::SetResolution(1920, 1080);
    RegisterShader("Hidden/Show/Uber", {"Uber"});
    RegisterShader("Hidden/Show/Bloom", {"Prefilter", "Down", "Up", "PrefilterHalf"});
    RegisterShader("Hidden/Show/DofOld",
                   {"CoC", "Down", "DownQuarter", "DownStep", "BlurH", "BlurV", "DownPrefilter"});
    RegisterShader("Hidden/Show/Post",
                   {"SurfaceBlur", "Motion", "Radial", "SAMPLE", "BLUR", "Histogram", "Eye",
                    "BLUR_APPLY", "Glitch", "Mask", "ShaftMask"});
    RegisterShader("Hidden/Show/LensFlare", {"Additive", "Screen", "Premultiply", "Lerp"});
    RegisterShader("Hidden/Show/TAA", {"Resolve"});
    RegisterShader("Bench/Stack", {"A", "B"});

    auto asset = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
    asset->rendererDataList = {std::make_shared<engine::ScriptableRendererData>("Forward")};
    engine::GraphicsSettings::set_currentRenderPipeline(asset);
    krodu::ShowEffect::Install();

    camera = SceneObject::Create("ShowCamera")->AddComponent<engine::Camera>();
    auto data = engine::GetOrAddCameraData(*camera);
    data->renderPostProcessing = true;
    data->requiresDepthTexture = true;
    panel = SceneObject::Create("Stage")->AddComponent<krodu::ShowPostPanel>();
    panel->ShowCamera = camera;
    pass.panel = panel.get();

    auto& p = *panel;
    p.BloomEnable = effects;
    p.VignetteEnable = effects;
    p.RadialEnable = effects;
    p.RadialIterations = 2;
    p.RadialIntensity = 0.2f;
    p.DistortionEnable = effects;
    p.DofEnable = effects;
    p.SurfaceBlurEnable = effects;
    p.GlitchEnable = effects;
    p.BWEnable = effects;
    p.BWIntensity = 0.5f;
    p.MotionEnable = effects;
    p.MotionIntensity = 1;
    p.MotionDirectionX = 1;
    p.LightShaftEnable = effects;
    p.LensFlareEnable = effects;
    p.AutoExposureEnable = effects;
    p.TaaSwitch = effects;
    p.BeforeStackEnable = effects;
    p.AfterStackEnable = effects;
    auto stack = std::make_shared<engine::Material>(engine::Shader::Find("Bench/Stack"));
    p.BeforeStackMaterials = {stack};
    p.AfterStackMaterials = {stack};
    p.LutTexture = nullptr;

    if (effects) {
      auto sun = SceneObject::Create("Sun");
      sun->transform()->set_position({0, 5, 50});
      sun->AddComponent<krodu::ShowLightShaft>();
      auto flare = sun->AddComponent<engine::LensFlareComponentSRP>();
      flare->lensFlareData = std::make_shared<engine::LensFlareDataSRP>("Flare");
      flare->lensFlareData->elements.resize(3);
    }

    token = engine::RenderPipelineManager::beginCameraRendering.Add(
        [this](engine::ScriptableRenderContext&, const Ref<engine::Camera>& c) {
          if (c != camera) return;
          if (auto* renderer = engine::GetCameraData(*c)->scriptableRenderer())
            renderer->EnqueuePass(&pass);
        });
  }
  ~Stage() { engine::RenderPipelineManager::beginCameraRendering.Remove(token); }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) player.Step(1.0f / 60.0f);
  }
};

struct Figures {
  double ns = 0;
  double commands = 0;
};
Figures off;

void Run(benchmark::State& state, bool effects) {
  Stage stage(effects);
  stage.Frames(kFrames);  // warm-up: pools, tables and histories made
  stage.pass.timed = true;
  for (auto _ : state) {
    const double before = stage.pass.ns;
    stage.Frames(kFrames);
    state.SetIterationTime((stage.pass.ns - before) * 1e-9);
  }
  const double runs = static_cast<double>(stage.pass.runs);
  const double ns = stage.pass.ns / runs;
  const double commands = static_cast<double>(stage.pass.commands) / runs;
  state.counters["ns_per_chain"] = ns;
  state.counters["commands_per_chain"] = commands;
  state.counters["allocs_per_chain"] = static_cast<double>(stage.pass.allocs) / runs;
  if (!effects) {
    off = {ns, commands};
    return;
  }

  // The same number of records appended to a plain vector.
  struct Record {
    int kind, pass;
    const void* material;
    float values[12];
  };
  std::vector<Record> plain;
  const auto count = static_cast<std::size_t>(commands);
  plain.reserve(count);
  double plainNs = 0;
  constexpr int kPlainRuns = 2000;
  for (int r = 0; r < kPlainRuns; ++r) {
    plain.clear();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i)
      plain.push_back({static_cast<int>(i), r, &plain, {static_cast<float>(i)}});
    benchmark::DoNotOptimize(plain.data());
    plainNs +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  plainNs /= kPlainRuns;
  state.counters["off_ns_per_chain"] = off.ns;
  state.counters["off_commands_per_chain"] = off.commands;
  state.counters["plain_ns_per_chain"] = plainNs;
  if (off.ns > 0) state.counters["ratio_to_off"] = ns / off.ns;
  if (plainNs > 0) state.counters["ratio_to_plain"] = ns / plainNs;
}

void BM_ChainAllOff(benchmark::State& state) {
  Run(state, false);
}
void BM_ChainAllOn(benchmark::State& state) {
  Run(state, true);
}

}  // namespace

BENCHMARK(BM_ChainAllOff)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ChainAllOn)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
