// The show post's repeated full-screen chains: the depth-of-field chain with its
// circle of confusion, down-samples and blur, the focal distance, and the blur chain of
// the motion and radial blurs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::IsAlive;
using engine::Ref;
using engine::RenderBufferLoadAction;
using engine::RenderTargetIdentifier;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::SceneObject;
using engine::Texture;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using krodu::ShowShader;
using ID = krodu::ShowEffect::ID;

class ShowDof : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    auto dof = std::make_shared<engine::Shader>("Hidden/Show/DofOld");
    for (int i = 0; i < 7; ++i) dof->passes.push_back({"P" + std::to_string(i), {}});
    engine::Shader::Register(dof);
    engine::Shader::Register(std::make_shared<engine::Shader>("Hidden/Show/Post"));
    panel_ = SceneObject::Create("stage")->AddComponent<ShowPostPanel>();
    camera_ = SceneObject::Create("camera")->AddComponent<engine::Camera>();
    material_ = ShowEffect::Mat(panel_.get(), ShowShader::DofOld);
    ASSERT_TRUE(material_);
    source_ = RenderTexture::GetTemporary(64, 64, 0, RenderTextureFormat::ARGBHalf);
  }
  void TearDown() override {
    ShowEffect::ReleaseTemps();
    RenderTexture::ReleaseTemporary(source_);
    PlayerTest::TearDown();
  }

  // Executes the buffer alone, so the log holds what the device resolved.
  static void Run(const CommandBuffer& commands) {
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
  }
  static std::vector<const FrameRecord*> Records(CommandKind kind) {
    return Graphics::log().Select([kind](const FrameRecord& r) { return r.command.kind == kind; });
  }
  static Ref<RenderTexture> Into(const FrameRecord* r, int i = 0) {
    return std::dynamic_pointer_cast<RenderTexture>(r->colorTargets[i]);
  }

  Ref<ShowPostPanel> panel_;
  Ref<engine::Camera> camera_;
  Ref<engine::Material> material_;
  Ref<RenderTexture> source_;
};

// --- the depth-of-field chain ---

TEST_F(ShowDof, ChainSizesPassesAndBlurRadiiFollowTheBlurRadius) {
  struct Input {
    int w, h;
    float radius;
    bool halfSetting = false;  // DofHalfSizeDownsample
    bool prefilter = false;    // a bloom prefilter target is given ...
    bool bloomHalf = false;    // ... with this half flag
  };
  struct Expected {
    int firstW, firstH, firstPass;
    std::vector<std::pair<int, int>> halvings;
    std::vector<float> radii;
  };
  struct Case {
    const char* name;
    Input in;
    Expected out;
  };
  const std::vector<Case> cases = {
      {"1920, radius 2: e 2", {1920, 1080, 2}, {960, 540, 1, {}, {1.5f}}},
      {"e 5: two full steps and the rest", {1920, 1080, 5}, {960, 540, 1, {}, {1.5f, 1.5f, 1}}},
      {"e 4: no rest", {1920, 1080, 4}, {960, 540, 1, {}, {1.5f, 1.5f}}},
      {"e 0.005: no blur", {1920, 1080, 0.005f}, {960, 540, 1, {}, {}}},
      {"1280, radius 2: e 4/3", {1280, 720, 2}, {640, 360, 1, {}, {4.0f / 3}}},
      {"e 40 halves three times",
       {1920, 1080, 40},
       {960, 540, 1, {{480, 270}, {240, 135}, {120, 67}}, {1.5f, 1.5f, 1}}},
      {"half setting: quarter width, e halved", {1920, 1080, 4, true}, {480, 540, 1, {}, {1.5f}}},
      {"bloom prefilter at half size", {1920, 1080, 2, false, true}, {960, 540, 6, {}, {1.5f}}},
      {"bloom prefilter at quarter width",
       {1280, 720, 2, false, true, true},
       {320, 360, 2, {}, {2.0f / 3}}},
      {"the prefilter's flag overrides the setting",
       {1920, 1080, 2, true, true, false},
       {960, 540, 6, {}, {1.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel_->DofBlurRadius = c.in.radius;
    panel_->DofHalfSizeDownsample = c.in.halfSetting;
    Ref<RenderTexture> prefilter;
    if (c.in.prefilter)
      prefilter = ShowEffect::Temp(c.out.firstW, c.out.firstH, RenderTextureFormat::DefaultHDR,
                                   engine::RenderTextureReadWrite::Default);
    CommandBuffer commands("ShowEffect");
    auto result = ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_,
                                           prefilter, c.in.bloomHalf, c.in.w, c.in.h);
    Run(commands);

    const Ref<RenderTexture>& coc = ShowEffect::CoC();
    ASSERT_TRUE(IsAlive(coc));
    EXPECT_EQ(coc->width(), c.in.w);
    EXPECT_EQ(coc->height(), c.in.h);

    auto draws = Records(CommandKind::DrawMesh);
    ASSERT_EQ(draws.size(), 2 + c.out.halvings.size() + 2 * c.out.radii.size());
    // The circle of confusion, without a block, then its mips.
    EXPECT_EQ(draws[0]->command.pass, 0);
    EXPECT_EQ(Into(draws[0]), coc);
    EXPECT_FALSE(draws[0]->command.hasBlock);
    auto mips = Records(CommandKind::GenerateMips);
    ASSERT_EQ(mips.size(), 1u);
    EXPECT_EQ(mips[0]->command.color[0].texture, coc);
    EXPECT_LT(mips[0]->sequence, draws[1]->sequence);

    // The first down-sample reads the source and the circle of confusion.
    const FrameRecord* first = draws[1];
    EXPECT_EQ(first->command.pass, c.out.firstPass);
    EXPECT_EQ(first->colorTargetCount, c.in.prefilter ? 2 : 1);
    Ref<RenderTexture> current = Into(first);
    EXPECT_EQ(current->width(), c.out.firstW);
    EXPECT_EQ(current->height(), c.out.firstH);
    EXPECT_EQ(current->format(), RenderTextureFormat::ARGBHalf);
    EXPECT_FALSE(current->sRGB());
    EXPECT_TRUE(current->isTemporary());
    if (c.in.prefilter) {
      EXPECT_EQ(first->colorTargets[1], prefilter);
      EXPECT_EQ(first->depthTarget, current);
    }
    EXPECT_EQ(first->command.block.GetTexture(ID::DofSource), source_);
    EXPECT_EQ(first->command.block.GetTexture(ID::CoCTex), coc);

    std::size_t i = 2;
    for (const auto& [w, h] : c.out.halvings) {
      const FrameRecord* d = draws[i++];
      EXPECT_EQ(d->command.pass, 3);
      EXPECT_EQ(d->command.block.GetTexture(ID::MainTex), current);
      EXPECT_EQ(
          d->command.block.GetVector(ID::MainTexTexelSize),
          (Vector4{1.0f / static_cast<float>(current->width()),
                   1.0f / static_cast<float>(current->height()),
                   static_cast<float>(current->width()), static_cast<float>(current->height())}));
      current = Into(d);
      EXPECT_EQ(current->width(), w);
      EXPECT_EQ(current->height(), h);
    }

    Ref<RenderTexture> a, b;
    for (float radius : c.out.radii) {
      const FrameRecord* one = draws[i++];
      const FrameRecord* two = draws[i++];
      EXPECT_EQ(one->command.pass, 4);
      EXPECT_EQ(two->command.pass, 5);
      EXPECT_EQ(one->command.block.GetTexture(ID::MainTex), current);
      if (!a) a = Into(one), b = Into(two);
      EXPECT_EQ(Into(one), a);
      EXPECT_EQ(Into(two), b);
      EXPECT_EQ(two->command.block.GetTexture(ID::MainTex), a);
      EXPECT_NEAR(one->command.block.GetFloat(ID::MaxRadius), radius, 1e-5f);
      EXPECT_NEAR(two->command.block.GetFloat(ID::MaxRadius), radius, 1e-5f);
      current = b;
    }
    if (a) {
      EXPECT_NE(a, b);
      EXPECT_EQ(a->width(), current->width());
    }
    EXPECT_EQ(result, current);
    ShowEffect::ReleaseTemps();
  }
}

TEST_F(ShowDof, HalvingStopsAfterSixteenStepsAndNeverBelowOnePixel) {
  panel_->DofBlurRadius = 1e6f;  // e = 1e6 / 2^16 = 15.26 after the last halving
  CommandBuffer commands;
  auto result = ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_, nullptr,
                                         false, 1920, 1080);
  Run(commands);
  int halvings = 0, blurs = 0;
  for (const FrameRecord* d : Records(CommandKind::DrawMesh)) {
    halvings += d->command.pass == 3;
    blurs += d->command.pass == 4;
  }
  EXPECT_EQ(halvings, 16);
  EXPECT_EQ(blurs, 8);  // 7 full steps and the rest
  EXPECT_EQ(result->width(), 1);
  EXPECT_EQ(result->height(), 1);
}

TEST_F(ShowDof, MaterialGetsTheFocusValuesAndTheSourceTexel) {
  panel_->DofFocalDistance = 30;
  panel_->DofFocalRegion = 10;
  panel_->DofNearRegion = 2;
  panel_->DofFarRegion = 3;
  CommandBuffer commands;
  ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_, nullptr, false, 1280,
                           720);
  Run(commands);
  // Read at the last draw: the material as the device saw it.
  const auto& state = Records(CommandKind::DrawMesh).back()->materialState;
  EXPECT_FLOAT_EQ(state.GetFloat(ID::DofFocalDistance), 25);
  EXPECT_FLOAT_EQ(state.GetFloat(ID::DofFocalRegion), 10);
  EXPECT_FLOAT_EQ(state.GetFloat(ID::DofNearRegion), 2);
  EXPECT_FLOAT_EQ(state.GetFloat(ID::DofFarRegion), 3);
  EXPECT_EQ(state.GetVector(ID::DofSrcTexel), (Vector4{1 / 1280.0f, 1 / 720.0f, 1280, 720}));
}

TEST_F(ShowDof, CircleOfConfusionIsKeptAtItsSizeUntilRelease) {
  CommandBuffer commands;
  ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_, nullptr, false, 320,
                           180);
  const Ref<RenderTexture> coc = ShowEffect::CoC();
  ASSERT_TRUE(IsAlive(coc));
  EXPECT_EQ(coc->name(), "ShowDofCoC");
  EXPECT_EQ(coc->format(), RenderTextureFormat::RGHalf);
  EXPECT_TRUE(coc->useMipMap());
  EXPECT_FALSE(coc->autoGenerateMips());
  EXPECT_FALSE(coc->sRGB());
  EXPECT_FALSE(coc->isTemporary());
  EXPECT_TRUE(engine::HasFlag(coc->hideFlags(), engine::HideFlags::NotSavedAndHidden));

  ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_, nullptr, false, 320,
                           180);
  EXPECT_EQ(ShowEffect::CoC(), coc);
  ShowEffect::RenderDofOld(commands, *panel_, *camera_, material_, source_, nullptr, false, 640,
                           360);
  EXPECT_NE(ShowEffect::CoC(), coc);
  EXPECT_FALSE(coc->IsCreated());
  EXPECT_EQ(ShowEffect::CoC()->width(), 640);

  engine::Application::set_isPlaying(false);  // freed at once
  const Ref<RenderTexture> second = ShowEffect::CoC();
  ShowEffect::Release();
  EXPECT_FALSE(IsAlive(second));
  EXPECT_FALSE(second->IsCreated());
}

// --- the focal distance ---

TEST_F(ShowDof, FocalDistanceIsTheNearEndOfTheFocusRegion) {
  auto target = SceneObject::Create("target");
  target->transform()->set_position({0, 0, 12});
  camera_->transform()->set_position({0, 0, -3});
  struct Case {
    const char* name;
    bool useCamera;
    bool lookAt;
    float region;
    float expected;
  };
  const Case cases[] = {
      {"focal 7, region 100: the floor", false, false, 100, 0.1f},
      {"focal 7, region 4", false, false, 4, 5},
      {"camera distance without a target: the focal distance", true, false, 4, 5},
      {"camera distance to the target", true, true, 4, 13},
      {"a target alone is not used", false, true, 4, 5},
      {"close to the target: the floor", true, true, 40, 0.1f},
  };
  for (const Case& c : cases) {
    panel_->DofUseCameraDistance = c.useCamera;
    panel_->DofLookAt = c.lookAt ? engine::RefOf(target->transform()) : nullptr;
    panel_->DofFocalRegion = c.region;
    EXPECT_FLOAT_EQ(ShowEffect::DofFocal(*panel_, *camera_), c.expected) << c.name;
  }
  // The focal distance is the effective one: its curve when switched on.
  panel_->DofUseCameraDistance = false;
  panel_->UseDofCurve = true;
  panel_->DofFocalDistanceCurve =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Constant(0, 10, 20));
  panel_->DofFocalRegion = 4;
  EXPECT_FLOAT_EQ(ShowEffect::DofFocal(*panel_, *camera_), 18);
}

// --- the blur chain ---

TEST_F(ShowDof, BlurChainPingPongsWithOffsetsSpreadingEverySecondIteration) {
  auto post = ShowEffect::Mat(panel_.get(), ShowShader::MotionBlur);
  ASSERT_TRUE(post);
  auto source = ShowEffect::Ldr(96, 54);
  const float extend = 0.5f;
  CommandBuffer commands;
  auto result = ShowEffect::BlurChain(commands, post, 1, source, 3, extend, false,
                                      RenderTargetIdentifier::CameraTarget(),
                                      RenderTargetIdentifier::CameraTarget());
  Run(commands);
  auto draws = Records(CommandKind::DrawMesh);
  ASSERT_EQ(draws.size(), 3u);
  const float factors[] = {1, 1, 1.25f};
  Ref<Texture> read = source;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = draws[i]->command;
    const float a = factors[i];
    EXPECT_EQ(c.pass, 1) << i;
    EXPECT_EQ(c.block.GetTexture(ID::MainTex), read) << i;
    EXPECT_EQ(c.block.GetVector(ID::BlurOffset1), (Vector4{4 * a, 3 * a, 2 * a, 1 * a})) << i;
    EXPECT_EQ(c.block.GetVector(ID::BlurOffset2), (Vector4{0, -1 * a, -2 * a, -3 * a})) << i;
    read = draws[i]->colorTargets[0];
  }
  // Even iterations into one temporary, odd into the other; the last one is returned.
  auto a = Into(draws[0]), b = Into(draws[1]);
  EXPECT_NE(a, b);
  EXPECT_NE(a, source);
  EXPECT_EQ(Into(draws[2]), a);
  EXPECT_EQ(result, a);
  for (const auto& t : {a, b}) {
    EXPECT_EQ(t->width(), 96);
    EXPECT_EQ(t->height(), 54);
    EXPECT_EQ(t->format(), RenderTextureFormat::ARGB32);
    EXPECT_TRUE(t->sRGB());
  }
}

TEST_F(ShowDof, BlurChainCanEndInTheCameraTarget) {
  auto post = ShowEffect::Mat(panel_.get(), ShowShader::RadialBlur);
  auto source = ShowEffect::Ldr(64, 64);
  auto color = std::make_shared<RenderTexture>(64, 64, 0);
  auto depth = std::make_shared<RenderTexture>(64, 64, 24);
  struct Case {
    int iterations;
    std::size_t temporaries;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 2}}) {
    SCOPED_TRACE(c.iterations);
    const std::size_t lent = engine::RenderTexturePool::lentCount();
    CommandBuffer commands;
    EXPECT_EQ(ShowEffect::BlurChain(commands, post, 2, source, c.iterations, 0, true, color, depth),
              nullptr);
    EXPECT_EQ(engine::RenderTexturePool::lentCount() - lent, c.temporaries);
    Run(commands);
    auto draws = Records(CommandKind::DrawMesh);
    ASSERT_EQ(draws.size(), static_cast<std::size_t>(c.iterations));
    const FrameRecord* last = draws.back();
    EXPECT_EQ(last->colorTargets[0], color);
    EXPECT_EQ(last->depthTarget, depth);
    EXPECT_EQ(Records(CommandKind::SetRenderTarget).back()->command.colorLoad[0],
              RenderBufferLoadAction::DontCare);
    EXPECT_EQ(last->command.pass, 2);
    EXPECT_EQ(last->command.block.GetTexture(ID::MainTex),
              c.iterations == 1 ? Ref<Texture>(source) : draws[draws.size() - 2]->colorTargets[0]);
  }

  // No iterations: the source itself, nothing recorded.
  CommandBuffer none;
  EXPECT_EQ(ShowEffect::BlurChain(none, post, 2, source, 0, 0, true, color, depth), source);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
