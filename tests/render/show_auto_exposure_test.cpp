// Auto exposure of the show post chain: the luminance reduction, the adaptation pair
// and the values handed to its shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/command_buffer.h"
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
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::Texture;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using krodu::ShowShader;
using ID = krodu::ShowEffect::ID;

class ShowAutoExposure : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    post_ = std::make_shared<engine::Shader>("Hidden/Show/Post");
    engine::Shader::Register(post_);
    panel_ = engine::SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
    panel_->AutoExposureEnable = true;
    source_ = std::make_shared<RenderTexture>(1920, 1080, 0, RenderTextureFormat::ARGBHalf);
    source_->Create();
  }

  // Records one run at w x h and executes it, so the log holds what the device resolved.
  std::vector<FrameRecord> Run(int w = 1920, int h = 1080) {
    CommandBuffer commands("ShowEffect");
    ShowEffect::RenderAutoExposure(commands, *panel_, source_, w, h);
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
    auto records = Graphics::log().records();
    return {records.begin(), records.end()};
  }
  static std::vector<CommandKind> Kinds(const std::vector<FrameRecord>& records) {
    std::vector<CommandKind> kinds;
    for (const FrameRecord& r : records) kinds.push_back(r.command.kind);
    return kinds;
  }
  static float GlobalFloat(int id) { return Graphics::globals().sheet().GetFloat(id); }

  Ref<engine::Shader> post_;
  Ref<ShowPostPanel> panel_;
  Ref<RenderTexture> source_;
};

// The run with both materials: reduce the source into the half-size luminance, build its
// mips, adapt from the last value into the other one and publish it.
const std::vector<CommandKind> kAdaptation = {
    CommandKind::SetGlobal,    CommandKind::SetRenderTarget, CommandKind::DrawMesh,
    CommandKind::GenerateMips, CommandKind::SetRenderTarget, CommandKind::DrawMesh,
    CommandKind::SetGlobal};

TEST_F(ShowAutoExposure, OffOrWithoutItsShaderOnlyPublishesTheSwitchOff) {
  // A value published earlier stays for the shaders that read it.
  auto earlier = std::make_shared<RenderTexture>(1, 1, 0, RenderTextureFormat::RFloat);
  Graphics::globals().SetTexture(ID::ExposureTex, earlier);
  Graphics::globals().SetFloat(ID::AutoExposureEnable, 1);

  struct Row {
    bool enable, shader;
  };
  for (const Row& row : {Row{false, true}, Row{true, false}}) {
    SCOPED_TRACE(std::to_string(row.enable) + std::to_string(row.shader));
    panel_->AutoExposureEnable = row.enable;
    post_->isSupported = row.shader;
    ShowEffect::Release();  // the materials are made again for the device's answer
    const auto records = Run();
    ASSERT_EQ(Kinds(records), std::vector<CommandKind>{CommandKind::SetGlobal});
    EXPECT_EQ(records[0].command.value.id, ID::AutoExposureEnable);
    EXPECT_EQ(GlobalFloat(ID::AutoExposureEnable), 0);
    EXPECT_EQ(Graphics::globals().sheet().GetTexture(ID::ExposureTex), earlier);
  }
}

TEST_F(ShowAutoExposure, ReducesTheSourceAndAdaptsIntoTheOtherValueOfThePair) {
  const auto records = Run();
  ASSERT_EQ(Kinds(records), kAdaptation);
  EXPECT_EQ(GlobalFloat(ID::AutoExposureEnable), 1);

  // The luminance: half size, single 16-bit channel with mips it builds itself.
  const Ref<Texture> luminance = records[1].colorTargets[0];
  ASSERT_TRUE(luminance);
  auto down = std::dynamic_pointer_cast<RenderTexture>(luminance);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->name(), "ShowAutoExposureLuminance");
  EXPECT_EQ(down->width(), 960);
  EXPECT_EQ(down->height(), 540);
  EXPECT_EQ(down->format(), RenderTextureFormat::RHalf);
  EXPECT_TRUE(down->useMipMap());
  EXPECT_FALSE(down->autoGenerateMips());
  EXPECT_FALSE(down->isTemporary());

  const auto& reduce = records[2];
  EXPECT_EQ(reduce.command.pass, 5);
  EXPECT_EQ(reduce.command.material, ShowEffect::Mat(panel_.get(), ShowShader::AeHistogram));
  EXPECT_EQ(reduce.command.block.GetTexture(ID::LogLumMainTex), source_);
  EXPECT_EQ(reduce.materialState.GetVector(ID::AutoExposureParams1), (Vector4{-8, 4, 0.03f, 8}));
  EXPECT_EQ(reduce.materialState.GetFloat(ID::GInvPreExposure), 1);
  EXPECT_EQ(records[3].colorTargets[0], luminance);

  // The adaptation: from the last 1 x 1 value into the other one.
  const auto& adapt = records[5];
  EXPECT_EQ(adapt.command.pass, 6);
  EXPECT_EQ(adapt.command.material, ShowEffect::Mat(panel_.get(), ShowShader::AeEye));
  EXPECT_EQ(adapt.command.block.GetTexture(ID::LogLumMainTex), luminance);
  const Ref<Texture> last = adapt.command.block.GetTexture(ID::PreAutoExposureTex);
  const Ref<Texture> next = records[4].colorTargets[0];
  ASSERT_TRUE(last && next);
  EXPECT_NE(last, next);
  for (const Ref<Texture>& t : {last, next}) {
    auto value = std::dynamic_pointer_cast<RenderTexture>(t);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->name(), "ShowAutoExposure");
    EXPECT_EQ(value->width(), 1);
    EXPECT_EQ(value->height(), 1);
    EXPECT_EQ(value->format(), RenderTextureFormat::RFloat);
    EXPECT_FALSE(value->useMipMap());
  }
  EXPECT_EQ(records[6].command.value.id, ID::ExposureTex);
  EXPECT_EQ(Graphics::globals().sheet().GetTexture(ID::ExposureTex), next);

  // The eye's values for the panel's defaults: log range -8..4, speeds 3 and 1.
  const auto& eye = adapt.materialState;
  const Vector4 p1 = eye.GetVector(ID::AeParams1);
  EXPECT_FLOAT_EQ(p1.x, 1.0f / 12);
  EXPECT_FLOAT_EQ(p1.y, 8.0f / 12);
  EXPECT_FLOAT_EQ(p1.z, 0.03f);
  EXPECT_FLOAT_EQ(p1.w, 8);
  EXPECT_EQ(eye.GetVector(ID::AeParams2), (Vector4{3, 1, 0.01f, 0.99f}));
  const double cu = std::pow(2.0, -0.05);  // speed up 3
  const double cd = std::pow(2.0, -1.0 / 60);
  const Vector4 p3 = eye.GetVector(ID::AeParams3);
  EXPECT_NEAR(p3.x, (1.0 / 60) / ((1 - cu) * (1.5 / 3)), 1e-3);
  EXPECT_NEAR(p3.y, (1.0 / 60) / ((1 - cd) * 1.5), 1e-3);
  EXPECT_EQ(p3.z, 1.5f);
  EXPECT_EQ(p3.w, engine::Time::deltaTime());
  EXPECT_EQ(eye.GetFloat(ID::AeCompensation), 1);
  EXPECT_EQ(eye.GetFloat(ID::AeLodLevel), 10);  // floor(log2(1920))
  EXPECT_NE(
      std::find(adapt.materialKeywords.begin(), adapt.materialKeywords.end(), "_AE_FIRST_FRAME_"),
      adapt.materialKeywords.end());
}

TEST_F(ShowAutoExposure, ThePairAlternatesAndOnlyANewPairOrAReleaseStartsAfresh) {
  engine::Application::set_isPlaying(false);  // what is made again goes at once
  auto firstFrame = [](const FrameRecord& adapt) {
    const auto& k = adapt.materialKeywords;
    return std::find(k.begin(), k.end(), "_AE_FIRST_FRAME_") != k.end();
  };
  const auto one = Run();
  ASSERT_EQ(Kinds(one), kAdaptation);
  const auto two = Run();
  ASSERT_EQ(Kinds(two), kAdaptation);
  EXPECT_TRUE(firstFrame(one[5]));
  EXPECT_FALSE(firstFrame(two[5]));
  // The value written last frame is read this frame, and the other one is written.
  EXPECT_EQ(two[5].command.block.GetTexture(ID::PreAutoExposureTex), one[4].colorTargets[0]);
  EXPECT_EQ(two[4].colorTargets[0], one[5].command.block.GetTexture(ID::PreAutoExposureTex));

  // Another size makes the luminance again (odd sizes shift down) but keeps adapting.
  const auto resized = Run(1281, 721);
  ASSERT_EQ(Kinds(resized), kAdaptation);
  EXPECT_NE(resized[1].colorTargets[0], one[1].colorTargets[0]);
  EXPECT_FALSE(IsAlive(one[1].colorTargets[0]));
  EXPECT_EQ(resized[1].colorTargets[0]->width(), 640);
  EXPECT_EQ(resized[1].colorTargets[0]->height(), 360);
  EXPECT_EQ(resized[5].materialState.GetFloat(ID::AeLodLevel), 10);
  EXPECT_FALSE(firstFrame(resized[5]));

  // Release frees the pair and the luminance; the next run starts afresh.
  const Ref<Texture> pair = resized[4].colorTargets[0];
  ShowEffect::Release();
  EXPECT_FALSE(IsAlive(pair));
  EXPECT_FALSE(IsAlive(resized[1].colorTargets[0]));
  const auto again = Run();
  ASSERT_EQ(Kinds(again), kAdaptation);
  EXPECT_TRUE(firstFrame(again[5]));
  EXPECT_TRUE(IsAlive(again[4].colorTargets[0]));
}

TEST_F(ShowAutoExposure, StillSpeedsAndAnEmptyLogRangeGiveFiniteValues) {
  struct Row {
    float up, down, lo, hi;
  };
  for (const Row& row : {Row{0, 0, -8, 4}, Row{0, 1, 2, 2}, Row{-1, 0.0005f, 0, 0}}) {
    SCOPED_TRACE(std::to_string(row.up) + " " + std::to_string(row.lo));
    panel_->AutoExposureSpeedUp = row.up;
    panel_->AutoExposureSpeedDown = row.down;
    panel_->AutoExposureHistogramLogMin = row.lo;
    panel_->AutoExposureHistogramLogMax = row.hi;
    const auto records = Run();
    ASSERT_EQ(Kinds(records), kAdaptation);
    const auto& eye = records[5].materialState;
    for (int id : {ID::AeParams1, ID::AeParams2, ID::AeParams3}) {
      const Vector4 v = eye.GetVector(id);
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(v[i])) << id << " " << i;
    }
    // A still speed adapts as the slowest one does: positive, never infinite.
    const Vector4 p3 = eye.GetVector(ID::AeParams3);
    EXPECT_GT(p3.x, 0);
    EXPECT_GT(p3.y, 0);
  }
  // At the floor speed the time constant matches the one just above it.
  panel_->AutoExposureSpeedUp = 0;
  const float still = Run()[5].materialState.GetVector(ID::AeParams3).x;
  panel_->AutoExposureSpeedUp = 0.001f;
  EXPECT_FLOAT_EQ(Run()[5].materialState.GetVector(ID::AeParams3).x, still);
}

}  // namespace
