// The custom post renderer feature: the light camera's depth-only pass, the feature
// bloom's per-camera decision and material values, the automatic bloom levels, the
// full-screen blits and the quality tier of a pipeline asset's name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/render/command_buffer.h"
#include "engine/render/pipeline.h"
#include "engine/render/texture.h"
#include "render/features/common_draw.h"
#include "render/features/quality_level.h"
#include "render/frame_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Ref;
using engine::RenderTargetIdentifier;
using krodu::InstanceCustomPost;
using krodu::QualityLevel;
using render_testing::Strings;

// Both names are matched against the keywords that were on when a camera drew, so a test sees what
// the shader got and not just what was requested.
constexpr const char* kBloom = "_CUSTOMBLOOM";
constexpr const char* kRenderRT = "_RENDERRT_ON";

// Adds nothing to the shared fixture. The cameras, panel, bloom volume, feature and material used
// below are inherited from it, and each test starts from its setup and changes only what it needs.
class CustomPost : public render_testing::FrameTest {};

// The light camera draws between the other two. The game camera ahead of it turns the bloom
// keyword on, and the show camera after it must draw with it off. Seeing the keyword on in the
// light camera's draws therefore shows that its own step left the state alone.
TEST_F(CustomPost, TheLightCameraGetsOnlyItsDepthPassAndTouchesNoKeyword) {
  // The light camera renders first; the keyword left by the last camera of the frame
  // before is what it draws with.
  panel_->ShowCamera = nullptr;  // the show and game cameras are both taken over
  gameCamera_->depth = -200;     // now first, with bloom
  // Without post-processing the show camera fails the bloom decision, which gives the frame a
  // camera that must draw with the keyword off.
  GetCameraData(*showCamera_)->renderPostProcessing = false;
  panel_->set_enabled(false);
  // The negative case for the depth pass: this renderer must be missing from the list of drawn
  // objects checked at the end.
  MakeRenderer("NoDepthPass", MaterialOf("Test/Lit"), 6);
  // Two frames, because keyword state outlives a frame: the second one starts from what the last
  // camera of the first left behind.
  Frames(2, [&](int) {
    EXPECT_EQ(Passes(lightCamera_), (Strings{"DrawOpaqueObjects", "DrawSkybox",
                                             "DrawTransparentObjects", "DepthOnlyPass"}));
    EXPECT_TRUE(DrewWith(gameCamera_, kBloom));
    EXPECT_TRUE(DrewWith(lightCamera_, kBloom));
    EXPECT_FALSE(DrewWith(showCamera_, kBloom));
  });

  // The depth pass draws the renderers with a depth-only pass, inside its own scope.
  auto log = Graphics::log().records();
  // These are addresses of records reached through log, so log has to stay in place until the last
  // check below.
  std::vector<const FrameRecord*> mine;
  for (const auto& r : log)
    if (r.camera == lightCamera_ && r.passEvent == 500) mine.push_back(&r);
  // An assertion that stops the test, since the checks below index entries 0 to 3 directly.
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0]->command.kind, CommandKind::PassBegin);
  EXPECT_EQ(mine[1]->command.kind, CommandKind::BeginSample);
  EXPECT_EQ(mine[1]->command.text, "CustomDepthPass");
  EXPECT_EQ(mine[1]->buffer, "CustomDepthPass");
  EXPECT_EQ(mine[2]->command.kind, CommandKind::DrawRenderers);
  EXPECT_EQ(mine[2]->command.passTags, (Strings{"CustomDepthOnly"}));
  EXPECT_EQ(mine[2]->command.sorting, engine::SortingCriteria::CommonTransparent);
  EXPECT_EQ(mine[2]->command.filtering, engine::FilteringSettings::All());
  // The filter takes everything, so it is the pass tag that keeps NoDepthPass out and leaves only
  // Box.
  ASSERT_EQ(mine[2]->drawn.size(), 1u);
  EXPECT_EQ(mine[2]->drawn[0]->sceneObject()->name(), "Box");
  EXPECT_EQ(mine[3]->command.kind, CommandKind::EndSample);
}

// The name must be the prefix followed by the camera's own instance ID, compared as text. With ID
// 42, "CatchDepthOnlyCamera42" counts. An ID of 43, "042", a trailing space, no ID at all or extra
// text in front do not. The leading zero would slip through a numeric comparison, and the "My"
// prefix through a substring search.
TEST_F(CustomPost, OnlyTheExactLightCameraNameCounts) {
  auto camera = MakeCamera("x", 0, true, false);
  const std::string id = std::to_string(camera->GetInstanceID());
  const std::string other = std::to_string(camera->GetInstanceID() + 1);
  struct Case {
    std::string name;
    bool light;
  };
  for (const Case& c : std::vector<Case>{{"CatchDepthOnlyCamera" + id, true},
                                         {"CatchDepthOnlyCamera" + other, false},
                                         {"CatchDepthOnlyCamera0" + id, false},
                                         {"CatchDepthOnlyCamera" + id + " ", false},
                                         {"CatchDepthOnlyCamera", false},
                                         {"MyCatchDepthOnlyCamera" + id, false}}) {
    camera->sceneObject()->set_name(c.name);
    EXPECT_EQ(InstanceCustomPost::IsLightCamera(*camera), c.light) << c.name;
  }
  // An ordinary camera gets the bloom decision, not the depth pass.
  camera->sceneObject()->set_name("CatchDepthOnlyCamera" + other);
  // Bloom needs this switch as well as an intensity above 0, and the camera's name now carries the
  // wrong ID, so the normal decision applies.
  GetCameraData(*camera)->renderPostProcessing = true;
  Frame();
  EXPECT_EQ(Passes(camera), kBloomPasses);
  EXPECT_TRUE(DrewWith(camera, kBloom));
}

TEST_F(CustomPost, BloomKeywordFollowsEachCamerasSwitchAndTheBlendedIntensity) {
  struct Case {
    const char* what;
    bool post;
    float intensity;
    bool bloom;
  };
  // Each camera with post-processing on renders through an intermediate image; the one
  // that blooms gets the bloom pass too.
  const Case cases[] = {
      {"post on, intensity", true, 0.5f, true},
      {"post off", false, 0.5f, false},
      {"intensity 0", true, 0, false},
  };
  // Every case sets both the switch and the intensity, so none depends on what the case before it
  // left.
  for (const Case& c : cases) {
    GetCameraData(*gameCamera_)->renderPostProcessing = c.post;
    bloom_->Intensity.Override(c.intensity);
    Frame();
    EXPECT_EQ(DrewWith(gameCamera_, kBloom), c.bloom) << c.what;
    // The show camera, rendered before it, is taken over: never the feature bloom.
    EXPECT_FALSE(DrewWith(showCamera_, kBloom)) << c.what;
    // Three pass lists are possible. Bloom gives the full list, post-processing without bloom
    // still goes through the intermediate image, and neither gives the object passes alone. The
    // "intensity 0" case is the one that tells the last two apart.
    EXPECT_EQ(Passes(gameCamera_), c.bloom  ? kBloomPasses
                                   : c.post ? kPostPasses
                                            : kObjectPasses)
        << c.what;
  }
}

TEST_F(CustomPost, WithoutAPostMaterialOneErrorAndTheKeywordKeepsItsState) {
  // The material is removed while no pipeline is set, so by the time the asset is put back the
  // material is already missing.
  engine::GraphicsSettings::set_currentRenderPipeline(nullptr);
  feature_->material.PostBloommaterial = nullptr;
  engine::GraphicsSettings::set_currentRenderPipeline(asset_);
  showCamera_->set_enabled(false);  // taken over, it would switch the keyword off
  // Switched on by hand so that a frame which turned it off would be noticed.
  engine::Shader::EnableKeyword(kBloom);
  Frames(2, [&](int) { EXPECT_TRUE(DrewWith(gameCamera_, kBloom)); });
  // Two frames have run, yet the list holds one message: the error is reported once and not again
  // each frame.
  EXPECT_EQ(log_.messages(engine::LogLevel::Error), (Strings{"请放入后处理材质球"}));
  EXPECT_FALSE(feature_->Postmat);
  // A camera failing the test still switches it off.
  GetCameraData(*gameCamera_)->renderPostProcessing = false;
  Frame();
  EXPECT_FALSE(DrewWith(gameCamera_, kBloom));
}

// Nearly every parameter gets a value of its own, so a value written to the wrong shader property
// would show. All lie inside the parameters' limits and are copied without arithmetic, which is
// why exact comparison works for the floats.
TEST_F(CustomPost, BlendedBloomValuesReachThePostMaterialBeforeTheCameraRenders) {
  auto lut = std::make_shared<engine::Texture2D>(16, 16);
  bloom_->PrefilterOffs.Override(-2);
  bloom_->Intensity.Override(0.75f);
  bloom_->BloomColor.Override({1, 0.5f, 0.25f, 1});
  bloom_->PostExposure.Override(1.5f);
  bloom_->Threshold.Override(0.9f);
  bloom_->MinThreshold.Override(0.2f);
  bloom_->MinThresholdInsensity.Override(2);
  bloom_->SampleScale.Override(2.5f);
  bloom_->Lut.Override(lut);
  bloom_->OpenAdjustColor.Override(true);
  bloom_->RTRender.Override(true);
  Frame();
  const auto& m = *postMaterial_;
  EXPECT_EQ(m.GetFloat("_PrefilterOffs"), -2);
  EXPECT_EQ(m.GetFloat("_Intensity"), 0.75f);
  EXPECT_EQ(m.GetColor("_BloomColor"), (engine::Color{1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(m.GetFloat("_PostExposure"), 1.5f);
  // Three parameters share one vector: x is Threshold, y is MinThreshold, z is
  // MinThresholdInsensity, and w stays 0.
  EXPECT_EQ(m.GetVector("_Curv"), (engine::Vector4{0.9f, 0.2f, 2, 0}));
  EXPECT_EQ(m.GetFloat("_SampleScale"), 2.5f);
  EXPECT_EQ(m.GetTexture("_LutTex"), lut);
  // The lookup table is signalled twice, by a keyword and by an integer, and both must change
  // together. Setting a texture is what turns them on; there is no separate switch.
  EXPECT_TRUE(m.IsKeywordEnabled("_OPENLUT_ON"));
  EXPECT_EQ(m.GetInt("_OpenLut"), 1);
  EXPECT_TRUE(m.IsKeywordEnabled("_CALPEONADJUST_ON"));
  EXPECT_EQ(m.GetInt("_OpenCalpeon"), 1);
  // Unlike the two keywords above, this one is looked for in the camera's draws and not on the
  // material.
  EXPECT_TRUE(DrewWith(gameCamera_, kRenderRT));

  // Off again: the lookup table's texture stays on the material; with automatic levels
  // the manual sample scale no longer counts (the 360-pixel screen gives 1.4919).
  bloom_->Lut.Override(nullptr);
  bloom_->OpenAdjustColor.Override(false);
  bloom_->RTRender.Override(false);
  bloom_->AutoIterations.Override(true);
  Frame();
  // Since the old texture remains, a bound texture does not mean the table is in use; only the
  // keyword and the integer tell.
  EXPECT_EQ(m.GetTexture("_LutTex"), lut);
  EXPECT_FALSE(m.IsKeywordEnabled("_OPENLUT_ON"));
  EXPECT_EQ(m.GetInt("_OpenLut"), 0);
  EXPECT_FALSE(m.IsKeywordEnabled("_CALPEONADJUST_ON"));
  EXPECT_EQ(m.GetInt("_OpenCalpeon"), 0);
  EXPECT_FALSE(DrewWith(gameCamera_, kRenderRT));
  // Here s = 3.5 + log2(180) - 8 = 2.9919, so the scale is 2.9919 + 0.5 - 2 = 1.4919. Doubling the
  // height adds exactly 1 to s and leaves the scale unchanged, which is why a height of 720 gives
  // the same number.
  EXPECT_NEAR(m.GetFloat("_SampleScale"), 1.4919f, 1e-4f);
}

TEST_F(CustomPost, AutomaticBloomLevelsFollowTheTargetHeight) {
  Frame();  // creates the feature
  struct Case {
    int height;
    int skip;
    float sampleScale;
  };
  // s = 3.5 + log2(height / 2) - 8; the scale is s + 0.5 - floor(s).
  for (const Case& c :
       {Case{1080, 0, 1.0768f}, Case{720, 1, 1.4919f}, Case{200, 2, 0.6439f}, Case{1, 2, 1.0f}}) {
    // The call returns the number of skipped levels and also writes the sample scale to the
    // material, so it must run before the next check. For 1080, s = 3.5 + 9.0768 - 8 = 4.5768:
    // floor 4, nothing skipped. For 720 the floor is 3 and one level is skipped, for 200 it is 2
    // and two are. Height 1 gives s = -5.5 and still skips only two.
    EXPECT_EQ(feature_->ApplyIterationsByResolution(c.height), c.skip) << c.height;
    EXPECT_NEAR(postMaterial_->GetFloat("_SampleScale"), c.sampleScale, 1e-4f) << c.height;
  }
  // A larger blur size spreads further and skips nothing sooner.
  feature_->bloomVolumeTY->BlurSize.set_value(7);
  // The blur size takes the place of 3.5 in the formula: 7 + 6.6439 - 8 = 5.6439, whose floor of 5
  // is high enough to skip nothing, where the same height skipped two levels before.
  EXPECT_EQ(feature_->ApplyIterationsByResolution(200), 0);
}

TEST_F(CustomPost, CommonDrawFormsBindTheSourceSetTheTargetAndDrawOneTriangle) {
  auto material = MaterialOf("Test/Bloom");
  auto texture = std::make_shared<engine::RenderTexture>(8, 8, 0);
  const int prop = engine::PropertyToID("_SourceTexture");
  const int tempA = engine::PropertyToID("_TempA");
  const int tempB = engine::PropertyToID("_TempB");
  const RenderTargetIdentifier handle = RenderTargetIdentifier::CameraTarget();
  // One overload per row. A pass of -1 stands for "use the default", and defaultPass is what that
  // must become: 5 for Draw and 1 for DrawTAA.
  struct Case {
    const char* form;
    std::function<void(engine::CommandBuffer&, int)> draw;
    RenderTargetIdentifier source, destination;
    int defaultPass;
  };
  const std::vector<Case> cases = {
      {"temp to temp",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::Draw(cmd, tempA, tempB, material, prop, pass);
       },
       tempA, tempB, 5},
      {"handle to temp",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::Draw(cmd, handle, tempB, material, prop, pass);
       },
       handle, tempB, 5},
      {"temp to handle",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::Draw(cmd, tempA, handle, material, prop, pass);
       },
       tempA, handle, 5},
      {"handle to handle by name",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::Draw(cmd, RenderTargetIdentifier(tempA), handle, material,
                                 "_SourceTexture", pass);
       },
       tempA, handle, 5},
      {"handle to texture",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::DrawTAA(cmd, handle, texture, material, prop, pass);
       },
       handle, texture, 1},
      {"texture to handle",
       [&](auto& cmd, int pass) {
         krodu::CommonDraw::DrawTAA(cmd, texture, handle, material, prop, pass);
       },
       texture, handle, 1},
  };
  // Pass 0 is tried on its own because it is a real pass and must not be mistaken for "not given".
  for (const Case& c : cases)
    for (int pass : {-1, 0, 3}) {
      // A new buffer for every draw, so the count of three covers this one blit alone.
      engine::CommandBuffer cmd("Blit");
      c.draw(cmd, pass);
      auto commands = cmd.commands();
      ASSERT_EQ(commands.size(), 3u) << c.form;
      // The source has to be bound before the draw is recorded, as the shader reads it through
      // this global property.
      EXPECT_EQ(commands[0].kind, CommandKind::SetGlobal) << c.form;
      EXPECT_EQ(commands[0].value.id, prop) << c.form;
      EXPECT_EQ(commands[0].source, c.source) << c.form;
      EXPECT_EQ(commands[1].kind, CommandKind::SetRenderTarget) << c.form;
      EXPECT_EQ(commands[1].colorCount, 1) << c.form;
      EXPECT_EQ(commands[1].color[0], c.destination) << c.form;  // mip 0, any face, all slices
      // Load keeps what the target already holds, so a pass that blends or discards still has the
      // old image beneath it.
      EXPECT_EQ(commands[1].colorLoad[0], engine::RenderBufferLoadAction::Load) << c.form;
      EXPECT_FALSE(commands[1].hasDepth) << c.form;
      const auto& draw = commands[2];
      EXPECT_EQ(draw.kind, CommandKind::DrawProcedural) << c.form;
      EXPECT_EQ(draw.topology, engine::MeshTopology::Triangles) << c.form;
      EXPECT_EQ(draw.vertexCount, 3) << c.form;
      EXPECT_EQ(draw.instanceCount, 1) << c.form;
      EXPECT_EQ(draw.matrix, engine::Matrix4x4::identity()) << c.form;
      EXPECT_EQ(draw.material, material) << c.form;
      EXPECT_EQ(draw.pass, pass == -1 ? c.defaultPass : pass) << c.form << " " << pass;
    }
}

// The match is case-sensitive and covers the whole name, suffix included; anything else gives no
// tier instead of a nearest guess. Six names share four tiers: VeryHigh joins Ultra and VeryLow
// joins Low.
TEST(QualityTier, PipelineAssetNamesMapExactlyOntoTiers) {
  struct Case {
    const char* name;
    std::optional<QualityLevel> tier;
  };
  for (const Case& c :
       {Case{"Ultra_PipelineAsset", QualityLevel::Ultra},
        Case{"VeryHigh_PipelineAsset", QualityLevel::Ultra},
        Case{"High_PipelineAsset", QualityLevel::High},
        Case{"Medium_PipelineAsset", QualityLevel::Medium},
        Case{"Low_PipelineAsset", QualityLevel::Low},
        Case{"VeryLow_PipelineAsset", QualityLevel::Low}, Case{"high_PipelineAsset", std::nullopt},
        Case{"High_PipelineAsset ", std::nullopt}, Case{"High", std::nullopt},
        Case{"", std::nullopt}})
    EXPECT_EQ(krodu::QualityLevelFromPipelineName(c.name), c.tier) << c.name;
  // The numeric values are pinned at both ends, so reordering the tiers, which count up as quality
  // falls, is caught here.
  EXPECT_EQ(static_cast<int>(QualityLevel::Ultra), 0);
  EXPECT_EQ(static_cast<int>(QualityLevel::Low), 3);
}

}  // namespace
