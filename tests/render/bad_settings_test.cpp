// Settings that every component turns into a size or a count, set to values nobody means:
// NaN, both infinities, 0 and a negative. Each gives a defined size within the device's
// limits (the sanitizer build fails on any undefined conversion on the way).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/particles.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/features/aabb_shadow_fish.h"
#include "render/features/custom_draw_grab.h"
#include "render/features/simple_planar_reflection.h"
#include "render/features/sspr_pass.h"
#include "render/features/sspr_setting.h"
#include "render/show/show_camera_rt.h"
#include "render/show/show_effect.h"
#include "render/show/show_light_follow.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_screen_params.h"
#include "support/player_fixture.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using Sizes = std::vector<int>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The bad values, in the order of each row's expectations.
constexpr std::array<float, 5> kBad = {kNaN, kInf, -kInf, 0, -2};
constexpr int kMost = 16384;  // the headless device's largest texture side

// A measured float as a whole number, -1 for one that is not finite.
int Whole(float v) {
  // The finiteness and range tests come before the cast, because casting NaN or a float outside
  // int's range is undefined. A finite value of 1e9 or more also gives -1, while 16384.0 gives
  // 16384. No row expects -1, so such a value fails its comparison.
  return std::isfinite(v) && std::fabs(v) < 1e9f ? static_cast<int>(v) : -1;
}

// Remembers the target size each camera renders at.
class TargetProbe final : public engine::ScriptableRendererFeature {
 public:
  TargetProbe() : ScriptableRendererFeature("TargetProbe") {}
  // Stays empty if no camera reaches the feature, which then fails against the two-number
  // expectations instead of passing by chance.
  Sizes size;
  void Create() override {}
  void AddRenderPasses(engine::ScriptableRenderer&, engine::RenderingData& data) override {
    // Assigned rather than appended, so the last call wins.
    size = {data.cameraData.cameraTargetDescriptor.width,
            data.cameraData.cameraTargetDescriptor.height};
  }
};

class BadSettings : public testing_support::PlayerTest {
 protected:
  // The resolution is set after the base fixture is up, so the rows that read the screen start
  // from the same 1920 x 1080.
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(1920, 1080);
  }
  void TearDown() override {
    // Effect temporaries go first, before the base fixture takes down what it set up.
    krodu::ShowEffect::ReleaseTemps();
    PlayerTest::TearDown();
  }

  // Static, like Inactive, so that rows whose lambdas capture nothing can call it.
  static Ref<engine::Camera> Camera(const std::string& name, float depth) {
    auto camera = SceneObject::Create(name)->AddComponent<engine::Camera>();
    camera->depth = depth;
    return camera;
  }
  template <class T>
  static Ref<T> Inactive(const std::string& name) {
    // The object is switched off before the component is added, so the component is not enabled
    // with its default fields. A row that needs it running activates the object once the fields
    // are set; the others call its size methods directly.
    auto object = SceneObject::Create(name);
    object->SetActive(false);
    return object->template AddComponent<T>();
  }
};

// Each row's lambda builds its own small scene, applies one bad value and returns what it
// measured. Eleven rows by five values make 55 runs.
TEST_F(BadSettings, EverySizeAndCountIsDefined) {
  struct Row {
    const char* component;
    std::function<Sizes(float)> measure;
    // Matched to kBad by index, so adding or reordering a bad value means changing every row. An
    // entry left out would be an empty list, which no measurement here should equal.
    std::array<Sizes, kBad.size()> expected;  // for NaN, +inf, -inf, 0, -2
  };
  const std::vector<Row> rows = {
      {"fish shadow depth map of 1024 x 512, by its tier scale",
       [](float v) {
         auto shadow = Inactive<krodu::AABBShadowFish>("fish");
         // Works as a divisor: infinity shrinks the map to 1 x 1, and zero hits a 4096 limit of
         // the map's own, below kMost. Negatives also land on 4096 here, whereas in the two
         // reflection rows they give the smallest size.
         shadow->RTScale = v;
         auto map = shadow->CreateDepthOnlyRT(1024, 512);
         return Sizes{map->width(), map->height()};
       },
       {{{1, 1}, {1, 1}, {4096, 4096}, {4096, 4096}, {4096, 4096}}}},
      {"screen-space reflection, by its tier divisor (whole groups of 8)",
       [](float v) {
         auto setting = SceneObject::Create("eye")->AddComponent<krodu::SSPRSetting>();
         setting->_resolutionScale = krodu::SSPRSetting::ResolutionScale::Full;
         setting->ScaleResolutionHigh = v;
         krodu::SSPRPass pass;
         // The tier is picked by this name, so that ScaleResolutionHigh is the divisor under test.
         pass.pipelineName = "High_PipelineAsset";
         pass.sSPRSetting = setting;
         // The smallest size is two groups by one, 16 x 8, and the largest, 16384, is 2048 whole
         // groups.
         return Sizes{pass.GetRTWidth(), pass.GetRTHeight()};
       },
       {{{16, 8}, {16, 8}, {16, 8}, {kMost, kMost}, {16, 8}}}},
      {"planar reflection texture, by its tier divisor",
       [](float v) {
         auto reflection = Inactive<krodu::SimplePlanarReflection>("mirror");
         reflection->pipelineName = "High_PipelineAsset";
         reflection->_resolutionScale = krodu::SimplePlanarReflection::ResolutionScale::Full;
         reflection->ScaleResolutionHigh = v;
         return Sizes{reflection->TextureWidth(1920), reflection->TextureHeight(1080)};
       },
       {{{1, 1}, {1, 1}, {1, 1}, {kMost, kMost}, {1, 1}}}},
      {"screen grab of a 1920 x 1080 target, by its divisor (at least 1)",
       [](float v) {
         krodu::GrabColorTexture grab(500, "_CustomGrabGlobalTex");
         // Zero and negatives are raised to a divisor of 1 and keep the full 1920 x 1080; infinity
         // would give a zero side, which becomes 1.
         grab.GrabResolution = v;
         const engine::RenderTextureDescriptor d =
             grab.GrabDescriptor(engine::RenderTextureDescriptor(1920, 1080));
         return Sizes{d.width, d.height};
       },
       {{{1, 1}, {1, 1}, {1920, 1080}, {1920, 1080}, {1920, 1080}}}},
      {"show camera texture, by its scale of the main camera",
       [this](float v) {
         auto main = Camera("main", 0);
         auto rt = Inactive<krodu::ShowCameraRT>("stage");
         rt->MainCamera = main;
         rt->RTCamera = Camera("show", -1);
         rt->RTScale = v;
         // Activated only now, with both cameras and the scale in place, so the first frame
         // already uses the bad value.
         rt->sceneObject()->SetActive(true);
         Step();
         const Ref<engine::RenderTexture> texture = rt->renderTexture();
         // A missing texture gives an empty list, so the row fails its comparison rather than
         // dereferencing null.
         return texture ? Sizes{texture->width(), texture->height()} : Sizes{};
       },
       {{{1, 1}, {kMost, kMost}, {1, 1}, {1, 1}, {1, 1}}}},
      {"camera pixel size, by its viewport",
       [](float v) {
         auto camera = Camera("camera", 0);
         // Only the width and height are bad; the origin stays at 0.
         camera->rect = {0, 0, v, v};
         return Sizes{camera->pixelWidth(), camera->pixelHeight()};
       },
       {{{1, 1}, {kMost, kMost}, {1, 1}, {1, 1}, {1, 1}}}},
      {"a camera's render target, by the pipeline's render scale",
       [this](float v) {
         auto probe = std::make_shared<TargetProbe>();
         auto data = std::make_shared<engine::ScriptableRendererData>("Forward");
         data->rendererFeatures = {probe};
         auto asset = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
         asset->rendererDataList = {data};
         asset->renderScale = v;
         engine::GraphicsSettings::set_currentRenderPipeline(asset);
         Camera("camera", 0);
         Step();
         // The current pipeline is global, so it is cleared again before the row ends. The probe
         // is held here as well, and its size can still be read afterwards.
         engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
         return probe->size;
       },
       {{{1, 1}, {kMost, kMost}, {1, 1}, {1, 1}, {1, 1}}}},
      {"show screen parameters, by the pipeline's render scale",
       [](float v) {
         auto asset = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
         asset->renderScale = v;
         engine::GraphicsSettings::set_currentRenderPipeline(asset);
         const engine::Vector4 p = krodu::ShowScreenParams::ParamsFor(*Camera("camera", 0));
         engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
         // Checked here because the returned list carries only whole numbers: a width of 16384
         // must come with 1/16384.
         EXPECT_FLOAT_EQ(p.z, 1 / p.x);
         return Sizes{Whole(p.x), Whole(p.y)};
       },
       {{{1, 1}, {kMost, kMost}, {1, 1}, {1, 1}, {1, 1}}}},
      {"particles emitted in a tenth of a second (room for 50), by the emission rate",
       [](float v) {
         auto system = SceneObject::Create("sparks")->AddComponent<engine::ParticleSystem>();
         system->main.maxParticles = 50;
         system->emission.enabled = true;
         system->emission.rateOverTimeMultiplier = v;
         system->Play();
         system->Simulate(0.1f);
         // Counted between the two steps, so the second must leave the number alone: an infinite
         // rate fills all 50 places at once and stays at 50.
         const int first = system->particleCount();
         system->Simulate(0.1f);  // nothing left over that could turn NaN
         return Sizes{first, system->particleCount()};
       },
       {{{0, 0}, {50, 50}, {0, 0}, {0, 0}, {0, 0}}}},
      {"depth-of-field blur steps on a 1920-wide target, by the blur radius",
       [](float v) {
         auto dof = std::make_shared<engine::Shader>("Hidden/Show/DofOld");
         // Seven placeholder passes, so that pass 4, the one counted below, exists.
         for (int i = 0; i < 7; ++i) dof->passes.push_back({"P" + std::to_string(i), {}});
         engine::Shader::Register(dof);
         engine::Shader::Register(std::make_shared<engine::Shader>("Hidden/Show/Post"));
         auto panel = SceneObject::Create("stage")->AddComponent<krodu::ShowPostPanel>();
         panel->DofBlurRadius = v;
         auto source = engine::RenderTexture::GetTemporary(64, 64, 0);
         engine::CommandBuffer commands;
         krodu::ShowEffect::RenderDofOld(
             commands, *panel, *Camera("camera", 0),
             krodu::ShowEffect::Mat(panel.get(), krodu::ShowShader::DofOld), source, nullptr, false,
             1920, 1080);
         // Cleared just before execution, so the count covers this buffer's draws alone. The
         // source is released only after the commands that use it have run.
         engine::Graphics::log().Clear();
         engine::Graphics::ExecuteCommandBuffer(commands);
         engine::RenderTexture::ReleaseTemporary(source);
         int blurs = 0;
         for (const auto& r : engine::Graphics::log().records())
           blurs += r.command.kind == engine::CommandKind::DrawMesh && r.command.pass == 4;
         return Sizes{blurs};
       },
       {{{0}, {64}, {0}, {0}, {0}}}},
      {"recorded sample taken at 1 s (of 3), by the sample rate",
       [](float v) {
         auto follow = SceneObject::Create("rig")->AddComponent<krodu::ShowLightFollow>();
         follow->SampleRate = v;
         // Each sample's x equals its index, so the result tells which one was read: infinity
         // stops at the last, 2, and the other values at the first, 0.
         const engine::Vector3 sample = follow->SampleVector({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1);
         return Sizes{Whole(sample.x)};
       },
       {{{0}, {2}, {0}, {0}, {0}}}},
  };
  for (const Row& row : rows)
    for (std::size_t i = 0; i < kBad.size(); ++i) {
      // All rows share one comparison, so the trace names the component and value that failed.
      SCOPED_TRACE(testing::Message() << row.component << ", setting " << kBad[i]);
      // Called by hand on the same fixture object, so lambdas holding `this` stay valid. The calls
      // still pair up: the first TearDown closes the framework's own SetUp, and its final TearDown
      // closes the last SetUp here.
      TearDown();  // a fresh engine for each
      SetUp();
      EXPECT_EQ(row.measure(kBad[i]), row.expected[i]);
    }
}

}  // namespace
