// Temporal anti-aliasing: the Halton jitter tables, the per-tier settings, the
// detector's preparation of the base camera, and, over rendered frames, the jitter and
// resolve passes, each camera's history pair and the sweep of stale cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_data.h"
#include "render/features/halton_sequence.h"
#include "render/features/taa_pass.h"
#include "render/features/taa_settings.h"
#include "render/frame_fixture.h"

namespace {

using engine::AntialiasingMode;
using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::GetCameraData;
using engine::Graphics;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTexture;
using krodu::TAACameraDetector;
using krodu::TAAProfileGroup;
using krodu::TAAQualitySettings;
using render_testing::Strings;
using HaltonSequence = krodu::InstanceCustomStruct::HaltonSequence;

TEST(Halton, ElementsAreRadicalInversesInBasesTwoAndThree) {
  const HaltonSequence h(5);
  // Base 3 in the weight-divided order: 1/3, 2 * 1/3, 1/3/3, 1/3 + 1/3/3.
  const float third = 1.0f / 3.0f;
  const float ninth = third / 3.0f;
  const float xs[] = {0, 0.5f, 0.25f, 0.75f, 0.125f};
  const float ys[] = {0, third, 2 * third, ninth, third + ninth};
  const double exact[] = {0, 1.0 / 3, 2.0 / 3, 1.0 / 9, 4.0 / 9};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(h.arrX[i], xs[i]) << i;
    EXPECT_EQ(h.arrY[i], ys[i]) << i;
    EXPECT_NEAR(h.arrY[i], exact[i], 1e-7) << i;
    EXPECT_EQ(HaltonSequence::get(i, 2), xs[i]) << i;
  }
  EXPECT_EQ(HaltonSequence::get(7, 5), 7 % 5 / 5.0f + 1 / 5.0f / 5.0f);
  EXPECT_EQ(h.prevViewProj, Matrix4x4::zero());
  EXPECT_EQ(h.index, 0);
}

TEST(Halton, GetCyclesThroughPositionsOneToCountLessOne) {
  HaltonSequence h(4);
  std::vector<int> positions;
  for (int i = 0; i < 7; ++i) {
    const engine::Vector2 p = h.Get();
    positions.push_back(h.index);
    EXPECT_EQ(p.x, h.arrX[h.index]);
    EXPECT_EQ(p.y, h.arrY[h.index]);
  }
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
  // Too short a sequence is raised to 2: always element 1.
  for (int n : {1, 0, -5}) {
    HaltonSequence s(n);
    EXPECT_EQ(s.count, 2) << n;
    for (int i = 0; i < 3; ++i) {
      const engine::Vector2 p = s.Get();
      EXPECT_EQ(p.x, 0.5f) << n;
      EXPECT_EQ(p.y, 1.0f / 3.0f) << n;
    }
  }
}

TEST(TAAProfile, ANewGroupCarriesTheShippedTierValues) {
  const TAAProfileGroup g;
  struct Row {
    const char* tier;
    const TAAQualitySettings& s;
    bool enable, antiGhosting, sharpen, motion;
    float sharpenStrength, blend;
    int halton;
  };
  const Row rows[] = {{"Ultra", *g.Ultra, true, true, true, true, 0.75f, 0.8f, 256},
                      {"High", *g.High, true, true, true, true, 0.75f, 0.8f, 128},
                      {"Medium", *g.Medium, false, true, true, false, 0.8f, 0.75f, 64},
                      {"Low", *g.Low, false, false, false, false, 0, 0.8f, 32}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.s.enable, r.enable) << r.tier;
    EXPECT_EQ(r.s.enableAntiGhosting, r.antiGhosting) << r.tier;
    EXPECT_EQ(r.s.useBlurSharpenFilter, r.sharpen) << r.tier;
    EXPECT_EQ(r.s.useMotionVector, r.motion) << r.tier;
    EXPECT_EQ(r.s.sharpenStrength, r.sharpenStrength) << r.tier;
    EXPECT_EQ(r.s.blend, r.blend) << r.tier;
    EXPECT_EQ(r.s.HaltonSequenceCount, r.halton) << r.tier;
    EXPECT_EQ(r.s.stability, 1) << r.tier;
    EXPECT_EQ(r.s.jitterScale, 1) << r.tier;
    // Everything else is off.
    EXPECT_FALSE(r.s.use4Tap || r.s.useBicubicFilter || r.s.useYCoCgSpace ||
                 r.s.useVarianceClipping || r.s.useClipAABB || r.s.useDilation || r.s.useTonemap ||
                 r.s.noOtherAA || r.s.BlendTAA || r.s.use32Bit)
        << r.tier;
    EXPECT_EQ(r.s.historySharpening, 0) << r.tier;
  }
  EXPECT_EQ(g.name(), "TAAProfileGroup");

  // A clone is a copy of its own; CopyFrom takes every field.
  auto clone = g.High->Clone();
  EXPECT_NE(clone.get(), g.High.get());
  clone->blend = 0.1f;
  EXPECT_EQ(g.High->blend, 0.8f);
  TAAQualitySettings copy;
  copy.CopyFrom(*clone);
  EXPECT_EQ(copy.blend, 0.1f);
  EXPECT_EQ(copy.HaltonSequenceCount, 128);
  EXPECT_TRUE(copy.useMotionVector);
}

class TAATest : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    showCamera_->set_enabled(false);  // taken over by the show post-processing
    taaShader_ = MakeShader("Test/TAA", {"", ""});
    group_ = std::make_shared<TAAProfileGroup>();
  }

  Ref<TAACameraDetector> AddDetector(const Ref<Camera>& camera) {
    auto detector = camera->sceneObject()->AddComponent<TAACameraDetector>();
    detector->taaProfileGroup = group_;
    detector->shader = taaShader_;
    return detector;
  }

  krodu::InstanceCustomStruct::TAASetting& taa() { return *feature_->tAASetting; }
  std::map<int, krodu::TAATextureSwap>& histories() { return taa().m_TAAPass->taaTextures; }
  static int Hash(const Ref<Camera>& camera) { return camera->GetInstanceID(); }

  static std::vector<const FrameRecord*> At(const Ref<Camera>& camera, int event,
                                            CommandKind kind) {
    return Graphics::log().Select([&](const FrameRecord& r) {
      return r.camera == camera && r.passEvent == event && r.command.kind == kind;
    });
  }
  static bool HasTAAPasses(const Ref<Camera>& camera) {
    const Strings passes = Passes(camera);
    const bool jitter = std::count(passes.begin(), passes.end(), "CameraTAAPass") == 1;
    const bool resolve = std::count(passes.begin(), passes.end(), "TAAPass") == 1;
    EXPECT_EQ(jitter, resolve) << camera->name();
    return jitter && resolve;
  }

  Ref<engine::Shader> taaShader_;
  Ref<TAAProfileGroup> group_;
};

TEST_F(TAATest, TheTierEntryFollowsThePipelineAssetName) {
  auto detector = AddDetector(gameCamera_);
  EXPECT_EQ(detector->pipelineName, "High_PipelineAsset");  // read on wake
  struct Case {
    const char* name;
    const std::shared_ptr<TAAQualitySettings>& entry;
  };
  const Case cases[] = {
      {"Ultra_PipelineAsset", group_->Ultra}, {"VeryHigh_PipelineAsset", group_->Ultra},
      {"High_PipelineAsset", group_->High},   {"Medium_PipelineAsset", group_->Medium},
      {"Low_PipelineAsset", group_->Low},     {"VeryLow_PipelineAsset", group_->Low},
      {"Custom_PipelineAsset", group_->Low},  {"", group_->Low}};
  for (const Case& c : cases) {
    detector->pipelineName = c.name;
    EXPECT_EQ(detector->GetSourceSetting(), c.entry) << c.name;
    auto copy = detector->GetCurrentSetting();
    ASSERT_TRUE(copy) << c.name;
    EXPECT_NE(copy, c.entry) << c.name;
    EXPECT_EQ(copy->HaltonSequenceCount, c.entry->HaltonSequenceCount) << c.name;
  }
  group_->Low = nullptr;
  detector->pipelineName = "Custom_PipelineAsset";
  EXPECT_FALSE(detector->GetCurrentSetting());
  detector->taaProfileGroup = nullptr;
  EXPECT_FALSE(detector->GetSourceSetting());
}

TEST_F(TAATest, TheDetectorSwitchesTheBaseCamerasAntiAliasingOffAndBack) {
  struct Case {
    bool blendTAA;
    bool msaa;
    AntialiasingMode mode;
  };
  for (const Case& c :
       {Case{false, true, AntialiasingMode::SMAA}, Case{false, false, AntialiasingMode::FXAA},
        Case{true, true, AntialiasingMode::SMAA}}) {
    SCOPED_TRACE(std::to_string(c.blendTAA) + std::to_string(c.msaa));
    group_->High->BlendTAA = c.blendTAA;
    gameCamera_->allowMSAA = c.msaa;
    GetCameraData(*gameCamera_)->antialiasing = c.mode;
    auto detector = AddDetector(gameCamera_);
    Frame();
    EXPECT_TRUE(detector->OpenTAA);
    EXPECT_EQ(TAACameraDetector::baseCamera, gameCamera_);
    EXPECT_FALSE(gameCamera_->allowMSAA);
    EXPECT_EQ(GetCameraData(*gameCamera_)->antialiasing,
              c.blendTAA ? c.mode : AntialiasingMode::None);
    detector->set_enabled(false);
    EXPECT_FALSE(detector->OpenTAA);
    EXPECT_FALSE(detector->isCurrentSettingInitialized);
    EXPECT_FALSE(TAACameraDetector::baseCamera);
    EXPECT_EQ(gameCamera_->allowMSAA, c.msaa);
    EXPECT_EQ(GetCameraData(*gameCamera_)->antialiasing, c.mode);
    engine::Object::DestroyImmediate(detector);
  }
}

TEST_F(TAATest, OnlyTheDetectorThatSwitchedTheBaseCameraOffGivesItBack) {
  GetCameraData(*gameCamera_)->antialiasing = AntialiasingMode::SMAA;
  auto first = AddDetector(gameCamera_);
  auto other = MakeCamera("Other", 2, true, true);
  auto second = AddDetector(other);
  Frame();
  EXPECT_TRUE(first->OpenTAA);
  EXPECT_FALSE(second->OpenTAA);
  // The second one remembered nothing: its reset must leave the base camera alone.
  second->set_enabled(false);
  EXPECT_FALSE(gameCamera_->allowMSAA);
  EXPECT_EQ(GetCameraData(*gameCamera_)->antialiasing, AntialiasingMode::None);
  EXPECT_EQ(TAACameraDetector::baseCamera, gameCamera_);
  first->set_enabled(false);
  EXPECT_TRUE(gameCamera_->allowMSAA);
  EXPECT_EQ(GetCameraData(*gameCamera_)->antialiasing, AntialiasingMode::SMAA);
}

TEST_F(TAATest, AnOverlayCameraPreparesTheBaseCameraOfItsStack) {
  auto base = MakeCamera("Base", 2, true, false);
  auto overlay = MakeCamera("Overlay", 3, true, false);
  GetCameraData(*overlay)->renderType = engine::CameraRenderType::Overlay;
  auto detector = AddDetector(overlay);
  // Outside every stack: nothing is switched off, and the search repeats.
  Frame();
  EXPECT_FALSE(detector->OpenTAA);
  EXPECT_FALSE(TAACameraDetector::baseCamera);
  EXPECT_TRUE(base->allowMSAA);
  GetCameraData(*base)->cameraStack = {overlay};
  Frame();
  EXPECT_TRUE(detector->OpenTAA);
  EXPECT_EQ(TAACameraDetector::baseCamera, base);
  EXPECT_EQ(TAACameraDetector::overlayCamera, overlay);
  EXPECT_EQ(detector->cameraData, GetCameraData(*overlay));
  EXPECT_FALSE(base->allowMSAA);
  EXPECT_TRUE(overlay->allowMSAA);
}

TEST_F(TAATest, ACameraWithoutPipelineDataIsPreparedAsABaseCamera) {
  auto bare = MakeCamera("Bare", 2, false, false);
  auto detector = AddDetector(bare);
  Frame();
  EXPECT_FALSE(GetCameraData(*bare));
  EXPECT_FALSE(detector->cameraData);
  EXPECT_TRUE(detector->OpenTAA);
  EXPECT_FALSE(bare->allowMSAA);
  // Without data its pipeline renders it with no post-processing and no feature step
  // needs data: it gets both passes.
  EXPECT_TRUE(HasTAAPasses(bare));
  detector->set_enabled(false);
  EXPECT_TRUE(bare->allowMSAA);
}

TEST_F(TAATest, NothingIsPreparedWithoutAProfileGroupOrMotionVectors) {
  auto detector = AddDetector(gameCamera_);
  detector->taaProfileGroup = nullptr;
  Frame();
  EXPECT_FALSE(detector->OpenTAA);
  EXPECT_FALSE(detector->currentTAASetting);
  EXPECT_TRUE(gameCamera_->allowMSAA);
  EXPECT_FALSE(HasTAAPasses(gameCamera_));

  detector->taaProfileGroup = group_;
  Frame();
  EXPECT_TRUE(detector->OpenTAA);
  engine::Device::caps().supportsMotionVectors = false;
  Frame();
  EXPECT_FALSE(detector->enabled());
  EXPECT_FALSE(detector->OpenTAA);
  EXPECT_TRUE(gameCamera_->allowMSAA);
  EXPECT_FALSE(HasTAAPasses(gameCamera_));
}

TEST_F(TAATest, AMediumTierRunsNoAntiAliasing) {
  engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
  asset_->set_name("Medium_PipelineAsset");
  engine::GraphicsSettings::set_currentRenderPipeline(asset_);
  auto detector = AddDetector(gameCamera_);
  Frame();
  EXPECT_TRUE(detector->OpenTAA);  // the base camera is still prepared
  EXPECT_FALSE(detector->currentTAASetting->enable);
  EXPECT_FALSE(HasTAAPasses(gameCamera_));
  EXPECT_TRUE(taa().haltonSequences.empty());
}

TEST_F(TAATest, PerspectiveAndOrthographicProjectionsAreJitteredByTheSameSubPixelAmount) {
  auto detector = AddDetector(gameCamera_);
  const float w = 640, h = 360;
  const engine::Vector4 point{0.3f, -0.2f, -5, 1};  // in view space
  auto ndc = [](const Matrix4x4& p, const engine::Vector4& v) {
    const engine::Vector4 c = p * v;
    return engine::Vector2{c.x / c.w, c.y / c.w};
  };
  for (int frame = 1; frame <= 4; ++frame) {
    const bool ortho = frame % 2 == 0;
    gameCamera_->orthographic = ortho;
    Frame();
    SCOPED_TRACE(frame);
    const auto& state = taa().haltonSequences.at(Hash(gameCamera_));
    ASSERT_EQ(state.index, frame);  // position 1 on the first frame, then on
    const float x = state.arrX[frame], y = state.arrY[frame];
    const float jx = (2 * x - 1) / w, jy = (2 * y - 1) / h;
    const Matrix4x4 own = gameCamera_->projectionMatrix();
    Matrix4x4 expected = own;
    if (ortho) {
      expected(0, 3) -= jx;
      expected(1, 3) -= jy;
    } else {
      expected(0, 2) += jx;
      expected(1, 2) += jy;
    }
    auto sets = At(gameCamera_, 250, CommandKind::SetViewProjectionMatrices);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->buffer, "CameraTAA");
    EXPECT_EQ(sets[0]->command.projection, expected);
    EXPECT_EQ(sets[0]->command.view, gameCamera_->worldToCameraMatrix());
    // Either way the image moves by -j in device units: (1 - 2x) / 2 pixels.
    const engine::Vector2 a = ndc(own, point), b = ndc(expected, point);
    EXPECT_NEAR(b.x - a.x, -jx, 1e-6f);
    EXPECT_NEAR(b.y - a.y, -jy, 1e-6f);
    // The resolve's offset is the same jitter from the pixel's centre.
    const engine::Vector4 offset =
        engine::Shader::GetGlobalVector(engine::PropertyToID("_TAA_Offset"));
    EXPECT_EQ(offset, (engine::Vector4{(x - 0.5f) / w, (y - 0.5f) / h, 0, 0}));
  }
  // The jitter state remembers the unjittered view-projection of the last frame.
  EXPECT_EQ(taa().haltonSequences.at(Hash(gameCamera_)).prevViewProj,
            gameCamera_->projectionMatrix() * gameCamera_->worldToCameraMatrix());
  EXPECT_EQ(taa().haltonSequences.at(Hash(gameCamera_)).count, 128);
  (void)detector;
}

TEST_F(TAATest, TwoCamerasTakeTurnsAndAStaleCamerasHistoryIsSweptAfterElevenFrames) {
  auto other = MakeCamera("Other", 2, true, true);
  auto first = AddDetector(gameCamera_);
  auto second = AddDetector(other);
  const int texId = engine::PropertyToID("_TAA_Texture");
  const Strings taaPasses = {"CameraTAAPass", "DrawOpaqueObjects",  "CopyDepth",
                             "MotionVectors", "DrawSkybox",         "DrawTransparentObjects",
                             "TAAPass",       "CustomProceesingTY", "FinalBlit"};
  const Strings& plainPasses = kBloomPasses;

  // The first detector prepared the shared base camera: only its camera runs TAA.
  Frames(2, [&](int frame) {
    EXPECT_EQ(Passes(gameCamera_), taaPasses);
    EXPECT_EQ(Passes(other), plainPasses);
    ASSERT_EQ(histories().size(), 1u);
    const auto& pair = histories().at(Hash(gameCamera_));
    for (const auto& t : {pair.TAATextureA(), pair.TAATextureB()}) {
      EXPECT_TRUE(t->IsCreated());
      EXPECT_FALSE(t->isTemporary());
      EXPECT_EQ(t->width(), 640);
      EXPECT_EQ(t->height(), 360);
      EXPECT_EQ(t->depth(), 0);
      EXPECT_EQ(t->filterMode, engine::FilterMode::Bilinear);
    }
    // The first frame fills both with the image, resolves into B reading A, copies B
    // back; the next resolves into A reading B.
    auto draws = At(gameCamera_, 540, CommandKind::DrawProcedural);
    std::vector<std::pair<int, Ref<engine::Texture>>> got;
    for (const auto* r : draws) got.emplace_back(r->command.pass, r->colorTargets[0]);
    const Ref<engine::Texture> a = pair.TAATextureA(), b = pair.TAATextureB();
    const Ref<engine::Texture> colour = draws.back()->colorTargets[0];
    using Draws = std::vector<std::pair<int, Ref<engine::Texture>>>;
    if (frame == 0) {
      EXPECT_EQ(got, (Draws{{1, a}, {1, b}, {0, b}, {1, colour}}));
      EXPECT_EQ(draws[2]->materialState.GetTexture(texId), a);
    } else {
      EXPECT_EQ(got, (Draws{{0, a}, {1, colour}}));
      EXPECT_EQ(draws[0]->materialState.GetTexture(texId), b);
    }
    EXPECT_NE(colour, a);
    const auto& keywords = draws.back()->materialKeywords;
    EXPECT_EQ(keywords,
              (Strings{"_TAA_AntiGhosting", "_TAA_UseBlurSharpenFilter", "_TAA_UseMotionVector"}));
    EXPECT_EQ(draws.back()->materialState.GetVector(engine::PropertyToID("_TAA_Params0")),
              (engine::Vector4{0.8f, 1, 0.75f, 0}));
  });
  const auto firstPair = histories().at(Hash(gameCamera_));

  // Disabled, the first gives the base camera back; the second takes it over and its
  // camera runs TAA from the next frame. The first camera's history waits for the sweep.
  first->set_enabled(false);
  Frame();
  EXPECT_TRUE(second->OpenTAA);
  EXPECT_EQ(Passes(gameCamera_), plainPasses);
  EXPECT_EQ(Passes(other), taaPasses);
  EXPECT_EQ(histories().size(), 2u);
  for (int i = 2; i <= 10; ++i) Frame();  // 10 frames after its last TAA frame: kept
  ASSERT_EQ(histories().size(), 2u);
  EXPECT_TRUE(firstPair.TAATextureA()->IsCreated());
  Frame();  // 11: dropped, with its jitter state; the material stays for the other one
  EXPECT_EQ(histories().size(), 1u);
  EXPECT_EQ(histories().count(Hash(other)), 1u);
  EXPECT_EQ(taa().haltonSequences.count(Hash(gameCamera_)), 0u);
  EXPECT_FALSE(firstPair.TAATextureA()->IsCreated());
  EXPECT_FALSE(firstPair.TAATextureB()->IsCreated());
  auto material = taa().material;
  EXPECT_TRUE(engine::IsAlive(material));

  // With no camera left, the material goes too.
  second->set_enabled(false);
  Frames(11, [&](int) {});
  EXPECT_TRUE(histories().empty());
  EXPECT_TRUE(taa().haltonSequences.empty());
  EXPECT_FALSE(taa().material);
  EXPECT_FALSE(engine::IsAlive(material));
}

TEST_F(TAATest, TheHistoryPairIsRebuiltWhenLostOrResizedAndFilledWithTheImage) {
  auto detector = AddDetector(gameCamera_);
  Frame();
  auto fills = [&] {
    int n = 0;
    for (const auto* r : At(gameCamera_, 540, CommandKind::DrawProcedural))
      if (r->command.pass == 1 && r->colorTargets[0] != r->sourceTexture) ++n;
    return n;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    int width, height;
  };
  const Case cases[] = {
      {"a texture destroyed",
       [&] { engine::Object::DestroyImmediate(histories().at(Hash(gameCamera_)).TAATextureB()); },
       640, 360},
      {"a new size", [] { engine::Screen::SetResolution(800, 400); }, 800, 400},
      // The detector's copy of its tier, made on its first frame, is what the pass reads.
      {"32-bit history", [&] { detector->currentTAASetting->use32Bit = true; }, 800, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = histories().at(Hash(gameCamera_));
    c.change();
    Frame();
    const auto& now = histories().at(Hash(gameCamera_));
    EXPECT_NE(now.TAATextureA(), before.TAATextureA());
    EXPECT_EQ(now.TAATextureA()->width(), c.width);
    EXPECT_EQ(now.TAATextureB()->height(), c.height);
    // The survivor of the old pair is freed as well.
    EXPECT_FALSE(before.TAATextureA()->IsCreated());
    // Both new textures are filled with the image, then the resolve and its copy back.
    EXPECT_EQ(At(gameCamera_, 540, CommandKind::DrawProcedural).size(), 4u);
    EXPECT_GE(fills(), 2);
  }
  EXPECT_EQ(histories().at(Hash(gameCamera_)).TAATextureA()->format(),
            engine::RenderTextureFormat::ARGBFloat);
  // Unchanged, the pair serves again.
  const auto kept = histories().at(Hash(gameCamera_));
  Frame();
  EXPECT_EQ(histories().at(Hash(gameCamera_)).TAATextureA(), kept.TAATextureA());
  EXPECT_EQ(At(gameCamera_, 540, CommandKind::DrawProcedural).size(), 2u);
}

TEST_F(TAATest, ANewSequenceLengthRestartsTheJitterButKeepsTheHistory) {
  auto detector = AddDetector(gameCamera_);
  Frames(3, [](int) {});
  EXPECT_EQ(taa().haltonSequences.at(Hash(gameCamera_)).index, 3);
  const auto pair = histories().at(Hash(gameCamera_));
  detector->currentTAASetting->HaltonSequenceCount = 1;  // raised to 2
  Frame();
  const auto& state = taa().haltonSequences.at(Hash(gameCamera_));
  EXPECT_EQ(state.count, 2);
  EXPECT_EQ(state.index, 1);
  EXPECT_EQ(histories().at(Hash(gameCamera_)).TAATextureA(), pair.TAATextureA());
}

TEST_F(TAATest, ANonFiniteJitterScaleActsAsOneAndTheSequenceLengthIsBounded) {
  auto detector = AddDetector(gameCamera_);
  Frame();
  struct Row {
    float jitterScale;
    int haltonCount;
    float scaleUsed;
    int countUsed;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Row> rows = {
      {std::numeric_limits<float>::quiet_NaN(), 5000, 1, 1024},
      {-inf, -5, 1, 2},
      {inf, std::numeric_limits<int>::max(), 1, 1024},
      {0.5f, 64, 0.5f, 64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.jitterScale << ", " << r.haltonCount);
    detector->currentTAASetting->jitterScale = r.jitterScale;
    detector->currentTAASetting->HaltonSequenceCount = r.haltonCount;
    Frame();
    const auto& state = taa().haltonSequences.at(Hash(gameCamera_));
    EXPECT_EQ(state.count, r.countUsed);
    ASSERT_EQ(state.index, 1);  // a new length starts again
    const float jx = (2 * state.arrX[1] - 1) * r.scaleUsed / 640;
    const float jy = (2 * state.arrY[1] - 1) * r.scaleUsed / 360;
    Matrix4x4 expected = gameCamera_->projectionMatrix();
    expected(0, 2) += jx;
    expected(1, 2) += jy;
    auto sets = At(gameCamera_, 250, CommandKind::SetViewProjectionMatrices);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->command.projection, expected);
    EXPECT_EQ(engine::Shader::GetGlobalVector(engine::PropertyToID("_TAA_Offset")),
              (engine::Vector4{(state.arrX[1] - 0.5f) * r.scaleUsed / 640,
                               (state.arrY[1] - 0.5f) * r.scaleUsed / 360, 0, 0}));
  }
}

TEST_F(TAATest, WithoutAShaderOrAMaterialTheCameraGetsNoPasses) {
  auto detector = AddDetector(gameCamera_);
  // A shader the device can't run makes no material: no passes, and the sweep still runs.
  taaShader_->isSupported = false;
  Frame();
  EXPECT_TRUE(detector->OpenTAA);
  EXPECT_FALSE(HasTAAPasses(gameCamera_));
  EXPECT_FALSE(taa().material);
  EXPECT_TRUE(histories().empty());

  taaShader_->isSupported = true;
  Frame();
  EXPECT_TRUE(HasTAAPasses(gameCamera_));
  EXPECT_EQ(taa().shader, taaShader_);  // taken from the detector and kept

  // No shader anywhere: the handling ends before the sweep, so the camera's state stays.
  engine::Object::DestroyImmediate(taaShader_);
  Frames(12, [&](int) { EXPECT_FALSE(HasTAAPasses(gameCamera_)); });
  EXPECT_EQ(histories().size(), 1u);
  EXPECT_EQ(taa().haltonSequences.size(), 1u);
}

TEST_F(TAATest, DisposingTheFeatureFreesTheMaterialAndEveryHistory) {
  auto other = MakeCamera("Other", 2, true, true);
  auto first = AddDetector(gameCamera_);
  auto second = AddDetector(other);
  Frame();
  first->set_enabled(false);
  Frame();
  ASSERT_EQ(histories().size(), 2u);
  std::vector<Ref<RenderTexture>> textures;
  for (const auto& [key, pair] : histories()) {
    textures.push_back(pair.TAATextureA());
    textures.push_back(pair.TAATextureB());
  }
  auto material = taa().material;
  engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
  for (const auto& t : textures) EXPECT_FALSE(t->IsCreated());
  Frame();  // the material goes at the frame's end, as run-time objects do in play mode
  EXPECT_FALSE(engine::IsAlive(material));
  EXPECT_TRUE(histories().empty());
  EXPECT_TRUE(taa().haltonSequences.empty());
  (void)second;
}

}  // namespace
