// The show post panel's parameters and scene draws, and the shared post helpers:
// effect shaders and materials, the full-screen triangle, targets and render textures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/anim/playable_director.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_shaders.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::IsAlive;
using engine::Material;
using engine::Ref;
using engine::RenderBufferLoadAction;
using engine::RenderBufferStoreAction;
using engine::RenderTargetIdentifier;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::RenderTextureReadWrite;
using engine::SceneObject;
using engine::Shader;
using engine::Vector3;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using krodu::ShowShader;
using krodu::ShowShaders;

Ref<Shader> RegisterShader(const std::string& name, Shader::Tags tags = {},
                           std::string fallback = "") {
  auto shader = std::make_shared<Shader>(name);
  shader->tags = std::move(tags);
  shader->fallback = std::move(fallback);
  Shader::Register(shader);
  return shader;
}

class ShowPost : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Graphics::log().Clear();
  }

  static Ref<ShowPostPanel> MakePanel(const std::string& name = "panel",
                                      engine::Transform* parent = nullptr) {
    auto object = SceneObject::Create(name);
    if (parent) object->transform()->SetParent(parent);
    return object->AddComponent<ShowPostPanel>();
  }
  static Ref<engine::MeshRenderer> MakeRenderer(const std::string& name, Vector3 position,
                                                std::vector<Ref<Material>> materials,
                                                int layer = 0) {
    auto object = SceneObject::Create(name);
    object->transform()->set_position(position);
    object->set_layer(layer);
    auto renderer = object->AddComponent<engine::MeshRenderer>();
    renderer->sharedMaterials = std::move(materials);
    return renderer;
  }
  static Ref<engine::Camera> MakeCamera() {
    auto camera = SceneObject::Create("camera")->AddComponent<engine::Camera>();
    camera->transform()->set_position({0, 0, -1});
    return camera;
  }
  // Records and executes, so the log holds what the device resolved.
  static void Run(const CommandBuffer& commands) {
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
  }
  static std::vector<const FrameRecord*> Records(CommandKind kind) {
    return Graphics::log().Select([kind](const FrameRecord& r) { return r.command.kind == kind; });
  }
};

// --- show time, curves and effective values ---

TEST_F(ShowPost, TimelineDurationAtOrBelowAThresholdCountsAsTenSeconds) {
  auto stage = SceneObject::Create("stage");
  auto director = stage->AddComponent<engine::PlayableDirector>();
  auto panel = MakePanel("panel", stage->transform());
  director->set_time(2.5);
  struct Row {
    double duration, expected;
  };
  for (const Row& row : {Row{0.00005, 10}, Row{0.0001, 10}, Row{0.0002, 0.0002}, Row{4, 4}}) {
    director->set_duration(row.duration);
    double time = 0, duration = 0;
    panel->GetShowTime(time, duration);
    EXPECT_EQ(time, 2.5) << row.duration;
    EXPECT_DOUBLE_EQ(duration, row.expected) << row.duration;
  }
}

TEST_F(ShowPost, WithoutATimelineShowTimeIsGameTimeInPlayModeOnly) {
  auto panel = MakePanel();
  Step(30);
  double time = -1, duration = 0;
  panel->GetShowTime(time, duration);
  EXPECT_NEAR(time, 0.5, 1e-6);
  EXPECT_EQ(duration, 10);

  engine::Application::set_isPlaying(false);
  panel->GetShowTime(time, duration);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(duration, 10);
}

TEST_F(ShowPost, TimelineIsFoundAboveInactiveObjectsAndAgainAfterAReparent) {
  auto hidden = SceneObject::Create("hidden");
  auto first = hidden->AddComponent<engine::PlayableDirector>();
  hidden->SetActive(false);
  auto panel = MakePanel("panel", hidden->transform());
  EXPECT_EQ(panel->TimelineDirector(), first);

  // Active again so the panel hears of its new parent.
  hidden->SetActive(true);
  auto other = SceneObject::Create("other");
  auto second = other->AddComponent<engine::PlayableDirector>();
  EXPECT_EQ(panel->TimelineDirector(), first);  // cached
  panel->transform()->SetParent(other->transform());
  EXPECT_EQ(panel->TimelineDirector(), second);
  panel->transform()->SetParent(nullptr);
  EXPECT_EQ(panel->TimelineDirector(), nullptr);
}

TEST_F(ShowPost, CurvesReadSecondsOrProgressAndGradientsAlwaysProgress) {
  auto stage = SceneObject::Create("stage");
  auto director = stage->AddComponent<engine::PlayableDirector>();
  director->set_duration(10);
  auto panel = MakePanel("panel", stage->transform());
  // A looping ramp tells every reading time apart: seconds wrap, progress doesn't.
  auto ramp = engine::AnimationCurve::Linear(0, 0, 10, 1);
  ramp.postWrapMode = engine::WrapMode::Loop;
  panel->BloomIntensityCurve = std::make_shared<engine::AnimationCurve>(ramp);
  panel->UseBloomCurve = true;
  auto fade = std::make_shared<engine::Gradient>();
  fade->set_colorKeys({{engine::Color::black(), 0}, {engine::Color::white(), 1}});
  panel->BloomTintGradient = fade;
  panel->UseBloomTintGradient = true;

  struct Row {
    double time;
    bool normalized;
    float curve, grey;
  };
  for (const Row& row : {Row{25, false, 0.5f, 1}, Row{5, false, 0.5f, 0.5f}, Row{25, true, 0.1f, 1},
                         Row{5, true, 0.05f, 0.5f}}) {
    director->set_time(row.time);
    panel->NormalizedCurveTime = row.normalized;
    EXPECT_NEAR(panel->EffectiveBloomIntensity(), row.curve, 1e-5f) << row.time << row.normalized;
    EXPECT_NEAR(panel->EffectiveBloomTint().g, row.grey, 1e-5f) << row.time << row.normalized;
  }
}

TEST_F(ShowPost, BloomCurveSwitchesIntensityAndThresholdTogether) {
  auto panel = MakePanel();
  panel->BloomIntensityMultiplier = 2;
  panel->BloomThresholdMultiplier = 3;
  // The default curves hold the plain defaults, so switching them on changes nothing.
  panel->UseBloomCurve = true;
  EXPECT_FLOAT_EQ(panel->EffectiveBloomIntensity(), 0.61f * 2);
  EXPECT_FLOAT_EQ(panel->EffectiveBloomThreshold(), 1.14f * 3);

  panel->BloomIntensityCurve =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Constant(0, 10, 5));
  panel->BloomThresholdCurve =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Constant(0, 10, 7));
  EXPECT_FLOAT_EQ(panel->EffectiveBloomIntensity(), 10);
  EXPECT_FLOAT_EQ(panel->EffectiveBloomThreshold(), 21);
  panel->UseBloomCurve = false;
  EXPECT_FLOAT_EQ(panel->EffectiveBloomIntensity(), 0.61f * 2);
  EXPECT_FLOAT_EQ(panel->EffectiveBloomThreshold(), 1.14f * 3);

  // A curve without keys, or none, falls back to the plain field.
  panel->UseBloomCurve = true;
  panel->BloomIntensityCurve = std::make_shared<engine::AnimationCurve>();
  panel->BloomThresholdCurve = nullptr;
  EXPECT_FLOAT_EQ(panel->EffectiveBloomIntensity(), 0.61f * 2);
  EXPECT_FLOAT_EQ(panel->EffectiveBloomThreshold(), 1.14f * 3);
}

TEST_F(ShowPost, ActivityNeedsTheSwitchAndAPositiveEffectiveValue) {
  struct Row {
    const char* what;
    std::function<void(ShowPostPanel&)> change;
    std::function<bool(const ShowPostPanel&)> active;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"bloom by default", [](ShowPostPanel&) {}, &ShowPostPanel::BloomActive, true},
      {"bloom multiplier 0", [](ShowPostPanel& p) { p.BloomIntensityMultiplier = 0; },
       &ShowPostPanel::BloomActive, false},
      {"bloom multiplier above the editor's range",
       [](ShowPostPanel& p) { p.BloomIntensityMultiplier = 9; }, &ShowPostPanel::BloomActive, true},
      {"radial by default", [](ShowPostPanel&) {}, &ShowPostPanel::RadialActive, true},
      {"radial with no iterations",
       [](ShowPostPanel& p) {
         p.RadialIterations = 0;
         p.RadialIntensity = 100;
       },
       &ShowPostPanel::RadialActive, false},
      {"vignette multiplier 0", [](ShowPostPanel& p) { p.VignetteIntensityMultiplier = 0; },
       &ShowPostPanel::VignetteActive, false},
      {"motion on with no intensity", [](ShowPostPanel& p) { p.MotionEnable = true; },
       &ShowPostPanel::MotionActive, false},
      {"motion through its curve",
       [](ShowPostPanel& p) {
         p.MotionEnable = true;
         p.UseMotionCurve = true;
         p.MotionIntensityCurve = std::make_shared<engine::AnimationCurve>(
             engine::AnimationCurve::Constant(0, 10, 0.4f));
       },
       &ShowPostPanel::MotionActive, true},
      {"grayscale on with no intensity", [](ShowPostPanel& p) { p.BWEnable = true; },
       &ShowPostPanel::BWActive, false},
  };
  for (const Row& row : rows) {
    auto panel = MakePanel(row.what);
    row.change(*panel);
    EXPECT_EQ(row.active(*panel), row.expected) << row.what;
  }
}

// --- Active ---

TEST_F(ShowPost, TheLastPanelEnabledOrLateUpdatedIsActive) {
  auto first = MakePanel("first");
  auto second = MakePanel("second");
  EXPECT_EQ(ShowPostPanel::Active(), second.get());
  first->set_enabled(false);
  first->set_enabled(true);
  EXPECT_EQ(ShowPostPanel::Active(), first.get());
  // Late updates run in creation order: the second one claims it last.
  Step();
  EXPECT_EQ(ShowPostPanel::Active(), second.get());
}

TEST_F(ShowPost, OnlyDisablingTheActivePanelReleasesThePostProcessing) {
  RegisterShader("Hidden/Show/Uber");
  auto first = MakePanel("first");
  auto second = MakePanel("second");
  auto uber = ShowEffect::Mat(second.get(), ShowShader::Uber);
  ASSERT_TRUE(uber);

  first->set_enabled(false);
  Step();
  EXPECT_EQ(ShowPostPanel::Active(), second.get());
  EXPECT_TRUE(IsAlive(uber));
  EXPECT_EQ(ShowEffect::Mat(second.get(), ShowShader::Uber), uber);

  second->set_enabled(false);
  EXPECT_EQ(ShowPostPanel::Active(), nullptr);
  Step();  // play mode: the material goes at the frame's end
  EXPECT_FALSE(IsAlive(uber));
}

TEST_F(ShowPost, DisableDestroysThePanelsOwnTexturesAtOnce) {
  auto panel = MakePanel();
  auto camera = MakeCamera();
  auto material = std::make_shared<Material>();
  panel->DistortionRenderers = {MakeRenderer("glass", {0, 0, 2}, {material})};
  CommandBuffer commands;
  auto distortion = panel->DrawDistortion(commands, *camera);
  auto mask = panel->DrawGlitchMask(commands, *camera, material);
  ASSERT_TRUE(IsAlive(distortion) && IsAlive(mask));
  panel->set_enabled(false);
  EXPECT_FALSE(IsAlive(distortion));
  EXPECT_FALSE(IsAlive(mask));
  EXPECT_FALSE(distortion->IsCreated());
}

// --- the panel's scene draws ---

TEST_F(ShowPost, DistortionDrawsFarToNearWithEveryPassWhateverTheLayer) {
  auto panel = MakePanel();
  auto camera = MakeCamera();
  camera->cullingMask = 1u;  // sees layer 0 only
  auto a = std::make_shared<Material>(), b = std::make_shared<Material>();
  auto near = MakeRenderer("near", {0, 0, 1}, {a});
  auto far = MakeRenderer("far", {0, 0, 9}, {a, nullptr, b}, /*layer=*/5);
  auto twoParts = std::make_shared<engine::Mesh>();
  twoParts->set_subMeshCount(2);
  far->sceneObject()->AddComponent<engine::MeshFilter>()->sharedMesh = twoParts;
  auto middle = MakeRenderer("middle", {0, 0, 4}, {b});
  auto off = MakeRenderer("off", {0, 0, 20}, {a});
  off->set_forceRenderingOff(true);
  auto disabled = MakeRenderer("disabled", {0, 0, 30}, {a});
  disabled->set_enabled(false);
  panel->DistortionRenderers = {near, far, middle, off, disabled, nullptr};

  CommandBuffer commands;
  auto texture = panel->DrawDistortion(commands, *camera);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->name(), "ShowDistortion");
  EXPECT_EQ(texture->width(), 256);
  EXPECT_EQ(texture->depth(), 16);
  EXPECT_TRUE(engine::HasFlag(texture->hideFlags(), engine::HideFlags::NotSavedAndHidden));
  Run(commands);

  auto clears = Records(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->colorTargets[0], texture);
  EXPECT_EQ(clears[0]->command.backgroundColor.a, 0);
  // The far renderer's third material draws sub-mesh min(2, 2 - 1) = 1.
  struct Expected {
    Ref<engine::MeshRenderer> renderer;
    Ref<Material> material;
    int subMesh;
  };
  const std::vector<Expected> expected = {{far, a, 0}, {far, b, 1}, {middle, b, 0}, {near, a, 0}};
  auto draws = Records(CommandKind::DrawRenderer);
  ASSERT_EQ(draws.size(), expected.size());
  for (std::size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i]->command.renderer, expected[i].renderer) << i;
    EXPECT_EQ(draws[i]->command.material, expected[i].material) << i;
    EXPECT_EQ(draws[i]->command.pass, -1) << i;
    EXPECT_EQ(draws[i]->command.subMesh, expected[i].subMesh) << i;
    EXPECT_EQ(draws[i]->colorTargets[0], texture) << i;
  }

  // The texture is kept; with distortion off, or nothing drawable, there is none.
  CommandBuffer again;
  EXPECT_EQ(panel->DrawDistortion(again, *camera), texture);
  panel->DistortionRenderers = {off, disabled};
  CommandBuffer none;
  EXPECT_EQ(panel->DrawDistortion(none, *camera), nullptr);
  EXPECT_EQ(none.size(), 0u);
  panel->DistortionRenderers = {near};
  panel->DistortionEnable = false;
  EXPECT_EQ(panel->DrawDistortion(none, *camera), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

TEST_F(ShowPost, GlitchMaskDrawsTheMaskPassOfEachTaggedMaterialTheCameraSees) {
  auto on = std::make_shared<Material>(
      RegisterShader("Fx/On", {{"ReplacementTag_GlitchEffect", "DefaultGlitchEffect"}}));
  auto offShader = RegisterShader("Fx/Off", {{"ReplacementTag_GlitchEffect", "GlitchEffectOff"}});
  auto off = std::make_shared<Material>(offShader);
  auto inherited = std::make_shared<Material>(RegisterShader("Fx/Child", {}, "Fx/Off"));
  auto untagged = std::make_shared<Material>(RegisterShader("Fx/Plain"));
  auto mask = std::make_shared<Material>(RegisterShader("Hidden/Show/Post"));

  auto panel = MakePanel();
  auto camera = MakeCamera();
  camera->cullingMask = 1u << 3;
  auto seen = MakeRenderer("seen", {}, {untagged, on, off, inherited}, 3);
  auto unseen = MakeRenderer("unseen", {}, {on}, 4);
  panel->GlitchRenderers = {unseen, seen};

  CommandBuffer commands;
  auto texture = panel->DrawGlitchMask(commands, *camera, mask);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->name(), "ShowGlitchMask");
  EXPECT_EQ(texture->width(), 128);
  Run(commands);
  auto clears = Records(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->command.backgroundColor.a, 1);

  auto passes = [] {
    std::vector<int> out;
    for (const FrameRecord* r : Records(CommandKind::DrawRenderer)) {
      EXPECT_EQ(r->command.material->shaderName(), "Hidden/Show/Post");
      EXPECT_EQ(r->command.subMesh, 0);
      out.push_back(r->command.pass);
    }
    return out;
  };
  EXPECT_EQ(passes(), (std::vector<int>{3, 4, 4}));

  // Each material's pass is worked out once.
  offShader->tags = {{"ReplacementTag_GlitchEffect", "DefaultGlitchEffect"}};
  CommandBuffer again;
  EXPECT_EQ(panel->DrawGlitchMask(again, *camera, mask), texture);
  Run(again);
  EXPECT_EQ(passes(), (std::vector<int>{3, 4, 4}));

  // Nothing to draw still gives the (cleared) mask.
  panel->GlitchRenderers.clear();
  CommandBuffer empty;
  EXPECT_EQ(panel->DrawGlitchMask(empty, *camera, mask), texture);
  Run(empty);
  EXPECT_EQ(Records(CommandKind::ClearRenderTarget).size(), 1u);
  EXPECT_TRUE(Records(CommandKind::DrawRenderer).empty());
}

// --- shaders and materials ---

TEST_F(ShowPost, AShaderIsSearchedOnceUntilForgotten) {
  EXPECT_EQ(ShowShaders::Find(ShowShader::Bloom), nullptr);
  auto bloom = RegisterShader("Hidden/Show/Bloom");
  EXPECT_EQ(ShowShaders::Find(ShowShader::Bloom), nullptr);
  ShowShaders::Forget();
  EXPECT_EQ(ShowShaders::Find(ShowShader::Bloom), bloom);

  // Several ids share a shader, each with a material of its own.
  auto post = RegisterShader("Hidden/Show/Post");
  EXPECT_EQ(ShowShaders::Find(ShowShader::SurfaceBlur), post);
  EXPECT_EQ(ShowShaders::Find(ShowShader::AeEye), post);
  auto blur = ShowEffect::Mat(nullptr, ShowShader::SurfaceBlur);
  auto eye = ShowEffect::Mat(nullptr, ShowShader::AeEye);
  ASSERT_TRUE(blur && eye);
  EXPECT_NE(blur, eye);
  EXPECT_EQ(eye->shader(), post);
  EXPECT_TRUE(engine::HasFlag(eye->hideFlags(), engine::HideFlags::NotSavedAndHidden));
}

TEST_F(ShowPost, MaterialsNeedAShaderTheDeviceRuns) {
  EXPECT_EQ(ShowEffect::Mat(nullptr, ShowShader::Taa), nullptr);
  auto taa = RegisterShader("Hidden/Show/TAA");
  taa->isSupported = false;
  ShowShaders::Forget();
  EXPECT_EQ(ShowEffect::Mat(nullptr, ShowShader::Taa), nullptr);
  taa->isSupported = true;
  EXPECT_TRUE(ShowEffect::Mat(nullptr, ShowShader::Taa));
}

TEST_F(ShowPost, AnOverrideShaderReplacesTheSlotsMaterialForEveryPanel) {
  engine::Application::set_isPlaying(false);  // replaced materials go at once
  auto shared = RegisterShader("Hidden/Show/Uber");
  auto own = std::make_shared<Shader>("Stage/Uber");
  auto plain = MakePanel("plain");
  auto custom = MakePanel("custom");
  custom->m_Shaders.resize(15);
  custom->m_Shaders[static_cast<int>(ShowShader::Uber)] = own;

  auto first = ShowEffect::Mat(plain.get(), ShowShader::Uber);
  ASSERT_TRUE(first);
  EXPECT_EQ(ShowEffect::Mat(plain.get(), ShowShader::Uber), first);
  auto second = ShowEffect::Mat(custom.get(), ShowShader::Uber);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->shader(), own);
  EXPECT_FALSE(IsAlive(first));
  auto third = ShowEffect::Mat(plain.get(), ShowShader::Uber);
  EXPECT_EQ(third->shader(), shared);
  EXPECT_FALSE(IsAlive(second));

  // Unset entries, and lists of another length, leave the shared shader in place.
  EXPECT_EQ(custom->GetShader(ShowShader::Bloom), ShowShaders::Find(ShowShader::Bloom));
  custom->m_Shaders.resize(14);
  EXPECT_EQ(custom->GetShader(ShowShader::Uber), shared);
}

// --- render textures ---

TEST_F(ShowPost, TemporariesAreAtLeastOnePixelAndGoBackInOrder) {
  struct Row {
    int w, h, expectedW, expectedH;
  };
  for (const Row& row : {Row{0, 4, 1, 4}, Row{1, 4, 1, 4}, Row{2, 0, 2, 1}, Row{-3, -3, 1, 1}}) {
    auto t = ShowEffect::Temp(row.w, row.h, RenderTextureFormat::ARGBHalf,
                              RenderTextureReadWrite::Linear);
    EXPECT_EQ(t->width(), row.expectedW) << row.w;
    EXPECT_EQ(t->height(), row.expectedH) << row.h;
    EXPECT_EQ(t->depth(), 0);
    EXPECT_EQ(t->format(), RenderTextureFormat::ARGBHalf);
  }
  auto ldr = ShowEffect::Ldr(8, 8);
  EXPECT_TRUE(ldr->sRGB());
  EXPECT_EQ(ldr->format(), RenderTextureFormat::ARGB32);
  EXPECT_EQ(ldr->filterMode, engine::FilterMode::Bilinear);
  EXPECT_EQ(ldr->wrapMode, engine::TextureWrapMode::Clamp);
  ShowEffect::ReleaseTemps();
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), 0u);

  // Handed back in the order borrowed: the pool lends the first returned one first.
  auto a = ShowEffect::Ldr(16, 16);
  auto b = ShowEffect::Ldr(16, 16);
  ASSERT_NE(a, b);
  ShowEffect::ReleaseTemps();
  EXPECT_EQ(RenderTexture::GetTemporary(a->descriptor()), a);
  EXPECT_EQ(RenderTexture::GetTemporary(a->descriptor()), b);
  ShowEffect::ReleaseTemps();  // nothing left to return
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), 2u);
}

TEST_F(ShowPost, TempLikeDropsDepthMultisamplingAndMips) {
  engine::RenderTextureDescriptor d(64, 32, RenderTextureFormat::RGB111110Float, 24);
  d.msaaSamples = 4;
  d.bindMS = true;
  d.useMipMap = true;
  auto t = ShowEffect::TempLike(d);
  EXPECT_EQ(t->width(), 64);
  EXPECT_EQ(t->height(), 32);
  EXPECT_EQ(t->format(), RenderTextureFormat::RGB111110Float);
  EXPECT_EQ(t->depth(), 0);
  EXPECT_EQ(t->antiAliasing(), 1);
  EXPECT_FALSE(t->descriptor().bindMS);
  EXPECT_FALSE(t->useMipMap());
  ShowEffect::ReleaseTemps();
  EXPECT_FALSE(t->isTemporary());
}

TEST_F(ShowPost, PersistentTexturesAreMadeAgainOnlyForAnotherSize) {
  engine::Application::set_isPlaying(false);
  Ref<RenderTexture> kept;
  EXPECT_TRUE(ShowEffect::Persistent(kept, 0, 64, RenderTextureFormat::RHalf, true, "ShowDofCoC"));
  auto first = kept;
  EXPECT_EQ(first->width(), 1);
  EXPECT_EQ(first->name(), "ShowDofCoC");
  EXPECT_TRUE(engine::HasFlag(first->hideFlags(), engine::HideFlags::NotSavedAndHidden));
  EXPECT_TRUE(first->IsCreated());
  EXPECT_FALSE(first->sRGB());
  EXPECT_EQ(first->depth(), 0);
  EXPECT_TRUE(first->useMipMap());
  EXPECT_FALSE(first->autoGenerateMips());

  EXPECT_FALSE(ShowEffect::Persistent(kept, 1, 64, RenderTextureFormat::ARGBFloat, false, "x"));
  EXPECT_EQ(kept, first);
  EXPECT_EQ(kept->format(), RenderTextureFormat::RHalf);

  EXPECT_TRUE(ShowEffect::Persistent(kept, 2, 64, RenderTextureFormat::RHalf, false, "ShowDofCoC"));
  EXPECT_NE(kept, first);
  EXPECT_FALSE(IsAlive(first));

  // A released texture is made again even at its size; Release frees what is kept.
  kept->Release();
  auto second = kept;
  EXPECT_TRUE(ShowEffect::Persistent(kept, 2, 64, RenderTextureFormat::RHalf, false, "ShowDofCoC"));
  EXPECT_FALSE(IsAlive(second));
  auto third = kept;
  ShowEffect::Release();
  EXPECT_FALSE(IsAlive(third));
  EXPECT_TRUE(ShowEffect::Persistent(kept, 2, 64, RenderTextureFormat::RHalf, false, "ShowDofCoC"));

  auto last = kept;
  ShowEffect::DestroyRT(kept);
  EXPECT_EQ(kept, nullptr);
  EXPECT_FALSE(IsAlive(last));
  EXPECT_FALSE(last->IsCreated());
}

TEST_F(ShowPost, ReleaseFreesMaterialsTheTriangleAndTemporariesAndSearchesShadersAgain) {
  engine::Application::set_isPlaying(false);
  RegisterShader("Hidden/Show/Uber");
  auto uber = ShowEffect::Mat(nullptr, ShowShader::Uber);
  EXPECT_EQ(ShowEffect::Mat(nullptr, ShowShader::LensFlare), nullptr);
  auto quad = ShowEffect::Quad();
  auto temp = ShowEffect::Ldr(4, 4);
  auto flare = RegisterShader("Hidden/Show/LensFlare");

  ShowEffect::Release();
  EXPECT_FALSE(IsAlive(uber));
  EXPECT_FALSE(IsAlive(quad));
  EXPECT_FALSE(temp->isTemporary());
  EXPECT_EQ(ShowShaders::Find(ShowShader::LensFlare), flare);
  EXPECT_NE(ShowEffect::Quad(), quad);
  EXPECT_TRUE(IsAlive(ShowEffect::Mat(nullptr, ShowShader::Uber)));
}

// --- the triangle and the draw helpers ---

TEST_F(ShowPost, TheTriangleIsInTheDevicesClipSpace) {
  struct Row {
    bool uvStartsAtTop;
    float sign;
  };
  for (const Row& row : {Row{true, -1}, Row{false, 1}}) {
    engine::Device::caps().graphicsUVStartsAtTop = row.uvStartsAtTop;
    ShowEffect::Release();
    const auto& quad = ShowEffect::Quad();
    auto vertices = quad->deviceVertices();
    ASSERT_EQ(vertices.size(), 3u);
    const std::vector<Vector3> expected = {
        {-1, 1 * row.sign, 0.5f}, {-1, -3 * row.sign, 0.5f}, {3, 1 * row.sign, 0.5f}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(vertices[i].x, expected[i].x) << row.uvStartsAtTop << i;
      EXPECT_FLOAT_EQ(vertices[i].y, expected[i].y) << row.uvStartsAtTop << i;
      EXPECT_FLOAT_EQ(vertices[i].z, expected[i].z) << row.uvStartsAtTop << i;
    }
    auto uv = quad->deviceUVs(0);
    EXPECT_EQ(std::vector<engine::Vector4>(uv.begin(), uv.end()),
              (std::vector<engine::Vector4>{{0, 1, 0, 0}, {0, -1, 0, 0}, {2, 1, 0, 0}}));
    auto indices = quad->deviceIndices();
    EXPECT_EQ(std::vector<int32_t>(indices.begin(), indices.end()),
              (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(quad->GetVertexAttributeDimension(engine::VertexAttribute::TexCoord0), 2);
    EXPECT_EQ(quad->name(), "ShowEffect Quad");
    EXPECT_FALSE(quad->isReadable());
    EXPECT_EQ(ShowEffect::Quad(), quad);
  }
}

TEST_F(ShowPost, DrawHelpersBindTheirTargetsThenDrawTheTriangle) {
  auto material = std::make_shared<Material>();
  auto a = std::make_shared<RenderTexture>(8, 8, 0);
  auto b = std::make_shared<RenderTexture>(8, 8, 0);
  auto depth = std::make_shared<RenderTexture>(8, 8, 24);
  auto& block = ShowEffect::Block();
  EXPECT_EQ(&ShowEffect::Block(), &block);
  block.SetFloat(ShowEffect::ID::Intensity, 0.25f);

  CommandBuffer commands("ShowEffect");
  ShowEffect::Draw(commands, a, material, 2, &block);
  const RenderTargetIdentifier both[] = {a, b};
  ShowEffect::DrawMrt(commands, both, material, 3, nullptr);
  ShowEffect::DrawFinal(commands, a, depth, material, 4, nullptr);
  Run(commands);

  auto targets = Records(CommandKind::SetRenderTarget);
  auto draws = Records(CommandKind::DrawMesh);
  ASSERT_EQ(targets.size(), 3u);
  ASSERT_EQ(draws.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(draws[i]->command.mesh, ShowEffect::Quad()) << i;
    EXPECT_EQ(draws[i]->command.subMesh, 0) << i;
    EXPECT_EQ(draws[i]->command.pass, static_cast<int>(i) + 2) << i;
    EXPECT_EQ(draws[i]->command.matrix, engine::Matrix4x4::identity()) << i;
    EXPECT_EQ(draws[i]->buffer, "ShowEffect") << i;
  }
  EXPECT_TRUE(draws[0]->command.hasBlock);
  EXPECT_EQ(draws[0]->command.block.GetFloat(ShowEffect::ID::Intensity), 0.25f);

  const auto& draw = targets[0]->command;
  EXPECT_EQ(targets[0]->colorTargets[0], a);
  EXPECT_EQ(draw.colorLoad[0], RenderBufferLoadAction::DontCare);
  EXPECT_EQ(draw.colorStore[0], RenderBufferStoreAction::Store);

  const auto& mrt = targets[1]->command;
  ASSERT_EQ(targets[1]->colorTargetCount, 2);
  EXPECT_EQ(targets[1]->colorTargets[0], a);
  EXPECT_EQ(targets[1]->colorTargets[1], b);
  EXPECT_EQ(targets[1]->depthTarget, a);
  EXPECT_EQ(draws[1]->colorTargets[1], b);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mrt.colorLoad[i], RenderBufferLoadAction::DontCare);
    EXPECT_EQ(mrt.colorStore[i], RenderBufferStoreAction::Store);
  }
  EXPECT_EQ(mrt.depthLoad, RenderBufferLoadAction::DontCare);
  EXPECT_EQ(mrt.depthStore, RenderBufferStoreAction::DontCare);

  const auto& final = targets[2]->command;
  EXPECT_EQ(targets[2]->colorTargets[0], a);
  EXPECT_EQ(targets[2]->depthTarget, depth);
  EXPECT_EQ(final.colorLoad[0], RenderBufferLoadAction::DontCare);
}

TEST_F(ShowPost, CameraTargetAsDepthBindsColourAlone) {
  auto color = std::make_shared<RenderTexture>(8, 8, 0);
  auto depth = std::make_shared<RenderTexture>(8, 8, 24);
  CommandBuffer commands;
  ShowEffect::SetCameraTarget(commands, color, RenderTargetIdentifier::CameraTarget(),
                              RenderBufferLoadAction::Load);
  ShowEffect::SetCameraTarget(commands, color, depth, RenderBufferLoadAction::Clear);
  Run(commands);
  auto targets = Records(CommandKind::SetRenderTarget);
  ASSERT_EQ(targets.size(), 2u);

  EXPECT_FALSE(targets[0]->command.hasDepth);
  EXPECT_EQ(targets[0]->colorTargets[0], color);
  EXPECT_EQ(targets[0]->depthTarget, color);  // its own depth, not the screen's
  EXPECT_EQ(targets[0]->command.colorLoad[0], RenderBufferLoadAction::Load);

  EXPECT_TRUE(targets[1]->command.hasDepth);
  EXPECT_EQ(targets[1]->depthTarget, depth);
  EXPECT_EQ(targets[1]->command.colorLoad[0], RenderBufferLoadAction::Clear);
  for (const FrameRecord* r : targets) {
    EXPECT_EQ(r->command.colorStore[0], RenderBufferStoreAction::Store);
    EXPECT_EQ(r->command.depthLoad, RenderBufferLoadAction::Load);
    EXPECT_EQ(r->command.depthStore, RenderBufferStoreAction::Store);
  }
}

}  // namespace
