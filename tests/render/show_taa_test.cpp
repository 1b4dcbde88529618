// The show post chain's temporal anti-aliasing: the jittered projection from a camera's
// begin to its end, the resolve with its history pair and camera cuts, and the hook that
// drives it in a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/command_buffer.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/frame_fixture.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::IsAlive;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureDescriptor;
using engine::RenderTextureFormat;
using engine::Texture;
using engine::Vector3;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using krodu::ShowShader;
using ID = krodu::ShowEffect::ID;

// Digits of k in the base mirrored after the point, in double precision.
double RadicalInverse(int k, int base) {
  double result = 0, weight = 1;
  for (; k > 0; k /= base) {
    weight /= base;
    result += weight * (k % base);
  }
  return result;
}

// The clip-space offset a jitter added to a projection: translation x P adds the offset
// times P's last row, whose z is -1 for a perspective projection.
engine::Vector2 ClipOffset(const Matrix4x4& jittered, const Matrix4x4& plain) {
  return {(jittered(0, 2) - plain(0, 2)) / plain(3, 2),
          (jittered(1, 2) - plain(1, 2)) / plain(3, 2)};
}

class ShowTaa : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_isPlaying(false);  // what is made again goes at once
    taa_ = std::make_shared<engine::Shader>("Hidden/Show/TAA");
    engine::Shader::Register(taa_);
    panel_ = engine::SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
    panel_->TaaSwitch = true;
    camera_ = engine::SceneObject::Create("camera")->AddComponent<Camera>();
    camera_->targetTexture = std::make_shared<RenderTexture>(200, 100, 24);
    camera_->transform()->set_position({0, 1, -10});
    automatic_ = camera_->projectionMatrix();
    asset_ = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
    description_ = RenderTextureDescriptor(200, 100, RenderTextureFormat::ARGBHalf, 24);
    description_.msaaSamples = 4;
    description_.useMipMap = true;
    source_ = std::make_shared<RenderTexture>(200, 100, 0, RenderTextureFormat::ARGBHalf);
    source_->Create();
  }

  // Frame() is one camera's turn: its begin, the resolve in its chain, its end. The
  // records are the resolve's, executed.
  struct Turn {
    Ref<RenderTexture> result;
    std::vector<FrameRecord> records;
    Vector4 params;
  };
  Turn Resolve() {
    CommandBuffer commands("ShowEffect");
    Turn turn;
    turn.result = ShowEffect::TaaResolve(commands, *panel_, camera_, source_, description_);
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
    auto records = Graphics::log().records();
    turn.records.assign(records.begin(), records.end());
    for (const FrameRecord& r : turn.records)
      if (r.command.kind == CommandKind::DrawMesh)
        turn.params = r.command.block.GetVector(ID::TaaParams);
    return turn;
  }
  Turn Frame() {
    ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
    Turn turn = Resolve();
    ShowEffect::TaaEndCamera(camera_);
    return turn;
  }

  Ref<engine::Shader> taa_;
  Ref<ShowPostPanel> panel_;
  Ref<engine::Camera> camera_;
  Matrix4x4 automatic_;
  Ref<engine::RenderPipelineAsset> asset_;
  RenderTextureDescriptor description_;
  Ref<RenderTexture> source_;
};

TEST_F(ShowTaa, OnNeedsALivePanelItsSwitchAndTheMaterial) {
  EXPECT_TRUE(ShowEffect::TaaOn(panel_.get()));
  EXPECT_FALSE(ShowEffect::TaaOn(nullptr));
  panel_->TaaSwitch = false;
  EXPECT_FALSE(ShowEffect::TaaOn(panel_.get()));
  panel_->TaaSwitch = true;
  taa_->isSupported = false;
  ShowEffect::Release();
  EXPECT_FALSE(ShowEffect::TaaOn(panel_.get()));
  taa_->isSupported = true;
  engine::Object::DestroyImmediate(panel_.get());
  EXPECT_FALSE(ShowEffect::TaaOn(panel_.get()));
}

TEST_F(ShowTaa, JitterWalksTheHaltonPairsOneToSixteenInPixelsOfTheScaledTarget) {
  struct Row {
    float renderScale, radius;
    int width, height;
  };
  for (const Row& row : {Row{1, 1, 200, 100}, Row{0.5f, 2, 200, 100}, Row{0.5f, 1, 1, 1}}) {
    SCOPED_TRACE(std::to_string(row.renderScale) + " " + std::to_string(row.width));
    asset_->renderScale = row.renderScale;
    panel_->TaaJitterRadius = row.radius;
    camera_->targetTexture = std::make_shared<RenderTexture>(row.width, row.height, 24);
    camera_->ResetProjectionMatrix();
    const Matrix4x4 plain = camera_->projectionMatrix();
    const double w = std::max(row.renderScale * row.width, 1.0f);
    const double h = std::max(row.renderScale * row.height, 1.0f);

    int previous = -1;
    for (int i = 0; i < 33; ++i) {
      ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
      EXPECT_EQ(camera_->nonJitteredProjectionMatrix(), plain);
      EXPECT_TRUE(camera_->useJitteredProjectionMatrixForTransparentRendering);
      const engine::Vector2 offset = ClipOffset(camera_->projectionMatrix(), plain);
      // Which element of the sequence this is: the one whose offset matches.
      int k = -1;
      for (int c = 1; c <= 16 && k < 0; ++c) {
        const double x = 2 * (RadicalInverse(c, 2) - 0.5) * row.radius / w;
        const double y = 2 * (RadicalInverse(c, 3) - 0.5) * row.radius / h;
        if (std::fabs(offset.x - x) < 1e-5 && std::fabs(offset.y - y) < 1e-5) k = c;
      }
      ASSERT_GT(k, 0) << i << ": " << offset.x << ", " << offset.y;
      if (previous > 0) {
        EXPECT_EQ(k, previous % 16 + 1) << i;
      }
      previous = k;
      ShowEffect::TaaEndCamera(camera_);
      EXPECT_EQ(camera_->projectionMatrix(), plain);
    }
  }
}

TEST_F(ShowTaa, ANonFiniteRadiusJittersByOnePixelAndANaNScaleStaysFinite) {
  camera_->targetTexture = std::make_shared<RenderTexture>(200, 100, 24);
  camera_->ResetProjectionMatrix();
  const Matrix4x4 plain = camera_->projectionMatrix();
  auto offsetWith = [&](float radius) {
    panel_->TaaJitterRadius = radius;
    ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
    const engine::Vector2 offset = ClipOffset(camera_->projectionMatrix(), plain);
    ShowEffect::TaaEndCamera(camera_);
    return offset;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    const engine::Vector2 one = offsetWith(1);
    for (int i = 1; i < 16; ++i) offsetWith(1);  // once round the sequence of 16
    EXPECT_EQ(offsetWith(bad), one) << bad;
  }
  // A NaN render scale counts the target as one pixel.
  asset_->renderScale = std::numeric_limits<float>::quiet_NaN();
  const engine::Vector2 offset = offsetWith(1);
  EXPECT_TRUE(std::isfinite(offset.x) && std::isfinite(offset.y));
  EXPECT_LE(std::fabs(offset.x), 1.0f);
}

TEST_F(ShowTaa, OffOrUnjitteredCamerasAreLeftAlone) {
  // Off, a begin keeps even a projection set by someone else.
  panel_->TaaSwitch = false;
  const Matrix4x4 custom = Matrix4x4::Perspective(50, 2, 0.3f, 1000);
  camera_->set_projectionMatrix(custom);
  ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
  EXPECT_EQ(camera_->projectionMatrix(), custom);
  camera_->ResetProjectionMatrix();

  // A camera that was not jittered (or no longer is) gets its image back untouched.
  panel_->TaaSwitch = true;
  Turn turn = Resolve();
  EXPECT_EQ(turn.result, source_);
  EXPECT_TRUE(turn.records.empty());
  ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
  ShowEffect::TaaEndCamera(camera_);
  turn = Resolve();
  EXPECT_EQ(turn.result, source_);
  EXPECT_TRUE(turn.records.empty());

  // Another camera's end leaves the jitter on.
  auto other = engine::SceneObject::Create("other")->AddComponent<engine::Camera>();
  ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
  const Matrix4x4 jittered = camera_->projectionMatrix();
  ShowEffect::TaaEndCamera(other);
  EXPECT_EQ(camera_->projectionMatrix(), jittered);
  EXPECT_NE(jittered, camera_->nonJitteredProjectionMatrix());
  // Release resets it.
  ShowEffect::Release();
  EXPECT_EQ(camera_->projectionMatrix(), camera_->nonJitteredProjectionMatrix());
  EXPECT_EQ(Resolve().result, source_);
}

TEST_F(ShowTaa, ResolveWritesOneHistoryReadingTheOtherAndBlendsOnceItIsValid) {
  const Turn first = Frame();
  ASSERT_EQ(first.records.size(), 2u);
  EXPECT_EQ(first.records[0].command.kind, CommandKind::SetRenderTarget);
  const FrameRecord& draw = first.records[1];
  ASSERT_EQ(draw.command.kind, CommandKind::DrawMesh);
  EXPECT_EQ(draw.command.pass, 0);
  EXPECT_EQ(draw.command.material, ShowEffect::Mat(panel_.get(), ShowShader::Taa));
  ASSERT_TRUE(first.result);
  EXPECT_EQ(draw.colorTargets[0], first.result);

  // The history: the target's size and format, nothing else of its description.
  EXPECT_EQ(first.result->name(), "ShowTaaHistory");
  EXPECT_EQ(first.result->width(), 200);
  EXPECT_EQ(first.result->height(), 100);
  EXPECT_EQ(first.result->format(), RenderTextureFormat::ARGBHalf);
  EXPECT_EQ(first.result->depth(), 0);
  EXPECT_EQ(first.result->antiAliasing(), 1);
  EXPECT_FALSE(first.result->useMipMap());
  EXPECT_TRUE(first.result->IsCreated());
  EXPECT_FALSE(first.result->isTemporary());

  const auto& block = draw.command.block;
  EXPECT_EQ(block.GetTexture(ID::MainTex), source_);
  EXPECT_EQ(block.GetVector(ID::MainTexTexelSize), (Vector4{1.0f / 200, 1.0f / 100, 200, 100}));
  const Ref<Texture> read = block.GetTexture(ID::TaaHistoryTex);
  ASSERT_TRUE(read);
  EXPECT_NE(read, first.result);
  EXPECT_EQ(block.GetVector(ID::TaaParams), (Vector4{0.1f, 0, 1, 0}));  // no previous frame
  EXPECT_EQ(block.GetVector(ID::TaaParams2), (Vector4{0.5f, 0.25f, 0, 0}));
  // The jitter in texture units: half the clip offset.
  ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
  const engine::Vector2 offset = ClipOffset(camera_->projectionMatrix(), automatic_);
  const Turn second = Resolve();
  ShowEffect::TaaEndCamera(camera_);
  const Vector4 jitter = second.records[1].command.block.GetVector(ID::TaaJitter);
  EXPECT_NEAR(jitter.x, offset.x / 2, 1e-6);
  EXPECT_NEAR(jitter.y, offset.y / 2, 1e-6);
  EXPECT_EQ(jitter.z, 0);

  // Next frame: last frame's result is the history, the other texture is written.
  EXPECT_EQ(second.params.y, 1);
  EXPECT_EQ(second.records[1].command.block.GetTexture(ID::TaaHistoryTex), first.result);
  EXPECT_EQ(second.result, read);
  EXPECT_EQ(Frame().result, first.result);

  // A new target size makes both again: no history that frame, then history again.
  description_.width = 100;
  const Turn resized = Frame();
  EXPECT_EQ(resized.params.y, 0);
  EXPECT_FALSE(IsAlive(first.result));
  EXPECT_FALSE(IsAlive(second.result));
  EXPECT_EQ(resized.result->width(), 100);
  EXPECT_EQ(Frame().params.y, 1);
  // So does another format at the same size, an sRGB one included.
  description_.colorFormat = RenderTextureFormat::ARGB32;
  const Turn reformatted = Frame();
  EXPECT_EQ(reformatted.params.y, 0);
  EXPECT_EQ(reformatted.result->format(), RenderTextureFormat::ARGB32);
  EXPECT_EQ(Frame().params.y, 1);
  description_.sRGB = true;
  EXPECT_EQ(Frame().params.y, 0);
  EXPECT_EQ(Frame().params.y, 1);

  // Switched off at a begin, the history counts as stale when it is on again.
  panel_->TaaSwitch = false;
  ShowEffect::TaaBeginCamera(panel_.get(), camera_, asset_);
  panel_->TaaSwitch = true;
  EXPECT_EQ(Frame().params.y, 0);
  EXPECT_EQ(Frame().params.y, 1);

  // Release frees both.
  const Ref<RenderTexture> kept = Frame().result;
  ShowEffect::Release();
  EXPECT_FALSE(IsAlive(kept));
  EXPECT_EQ(Frame().params.y, 0);
}

TEST_F(ShowTaa, ShaderValuesAreLimitedToWhatItCanBlend) {
  struct Row {
    float weight, sigma, expectedWeight, expectedSigma;
  };
  for (const Row& row : {Row{0, 0, 0.02f, 0.01f}, Row{0.5f, 2, 0.5f, 2}, Row{3, -1, 1, 0.01f}}) {
    panel_->TaaCurrentWeight = row.weight;
    panel_->TaaColorBoxSigma = row.sigma;
    const Vector4 params = Frame().params;
    EXPECT_EQ(params.x, row.expectedWeight) << row.weight;
    EXPECT_EQ(params.z, row.expectedSigma) << row.sigma;
  }
}

TEST_F(ShowTaa, AMoveATurnOrAFieldOfViewChangePastTheLimitsCutsTheHistory) {
  struct Row {
    const char* what;
    float move, turn, fov;
    bool cut;
  };
  // Limits: 1 unit and 15 degrees (the panel's defaults).
  for (const Row& row : {Row{"still", 0, 0, 0, false}, Row{"short move", 0.9f, 0, 0, false},
                         Row{"long move", 1.1f, 0, 0, true}, Row{"small turn", 0, 14, 0, false},
                         Row{"wide turn", 0, 16, 0, true}, Row{"zoom 10", 0, 0, 10, false},
                         Row{"zoom 20", 0, 0, 20, true}, Row{"zoom -20", 0, 0, -20, true}}) {
    SCOPED_TRACE(row.what);
    camera_->transform()->set_position({0, 1, -10});
    camera_->transform()->set_rotation(Quaternion::identity());
    camera_->fieldOfView = 60;
    Frame();
    camera_->transform()->set_position({row.move, 1, -10});
    camera_->transform()->set_rotation(Quaternion::Euler(0, row.turn, 0));
    camera_->fieldOfView = 60 + row.fov;
    EXPECT_EQ(Frame().params.y, row.cut ? 0 : 1);
  }
}

TEST_F(ShowTaa, TheReprojectionTakesTodaysTextureCoordinatesToLastFramesOnes) {
  auto matrixOf = [](const FrameRecord& draw) {
    return draw.command.block.GetMatrix(ID::TaaUVToPrevUV);
  };
  // Where a world point lands in texture coordinates (with device depth) for a camera.
  auto uvOf = [&](Vector3 p) {
    const Matrix4x4 vp =
        engine::GL::GetGPUProjectionMatrix(camera_->nonJitteredProjectionMatrix(), false) *
        camera_->worldToCameraMatrix();
    Vector4 clip = ShowEffect::DofNDCToUV() * (vp * Vector4(p, 1));
    return Vector4{clip.x / clip.w, clip.y / clip.w, clip.z / clip.w, 1};
  };
  for (bool reversed : {true, false}) {
    SCOPED_TRACE(reversed);
    engine::Device::caps().usesReversedZBuffer = reversed;
    camera_->transform()->set_position({0, 1, -10});
    camera_->transform()->set_rotation(Quaternion::identity());
    Frame();
    // Standing still maps every coordinate to itself.
    EXPECT_TRUE(engine::ApproxEqual(matrixOf(Frame().records[1]), Matrix4x4::identity(), 1e-4f));

    const Vector3 points[] = {{0, 1, 0}, {2, -1, 5}, {-3, 2, 20}};
    Vector4 before[3];
    for (int i = 0; i < 3; ++i) before[i] = uvOf(points[i]);
    camera_->transform()->set_position({0.3f, 1.1f, -9.5f});
    camera_->transform()->set_rotation(Quaternion::Euler(2, 5, 0));
    const Matrix4x4 reproject = matrixOf(Frame().records[1]);
    for (int i = 0; i < 3; ++i) {
      const Vector4 now = uvOf(points[i]);
      ASSERT_GT(std::fabs(now.x - before[i].x) + std::fabs(now.y - before[i].y), 1e-3f) << i;
      const Vector4 back = reproject * now;
      EXPECT_NEAR(back.x / back.w, before[i].x, 1e-4) << i;
      EXPECT_NEAR(back.y / back.w, before[i].y, 1e-4) << i;
      EXPECT_NEAR(back.z / back.w, before[i].z, 1e-4) << i;
    }
  }
}

TEST_F(ShowTaa, CoordinateMatricesMapDeviceSpaceToTextureSpaceAndBack) {
  struct Row {
    bool reversed;
    float nearZ, farZ, nearUV, farUV;
  };
  // Reversed devices already keep depth in 0..1 (1 near); the others go -1..1.
  for (const Row& row : {Row{true, 1, 0, 1, 0}, Row{false, -1, 1, 0, 1}}) {
    SCOPED_TRACE(row.reversed);
    engine::Device::caps().usesReversedZBuffer = row.reversed;
    const Matrix4x4 toUV = ShowEffect::DofNDCToUV();
    const Matrix4x4 toNDC = ShowEffect::DofUVToNDC();
    EXPECT_EQ(toUV * Vector4(-1, -1, row.nearZ, 1), (Vector4{0, 0, row.nearUV, 1}));
    EXPECT_EQ(toUV * Vector4(1, 1, row.farZ, 1), (Vector4{1, 1, row.farUV, 1}));
    EXPECT_EQ(toUV * Vector4(0, 0, row.nearZ, 1), (Vector4{0.5f, 0.5f, row.nearUV, 1}));
    EXPECT_EQ(toNDC * Vector4(0, 0, row.nearUV, 1), (Vector4{-1, -1, row.nearZ, 1}));
    EXPECT_EQ(toNDC * Vector4(1, 1, row.farUV, 1), (Vector4{1, 1, row.farZ, 1}));
    EXPECT_EQ(toNDC * toUV, Matrix4x4::identity());
  }
}

// --- in a frame ---

class ShowTaaFrame : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    MakeShader("Hidden/Show/TAA", {""});
    panel_->TaaSwitch = true;
  }
  // The projection the camera's objects were drawn with.
  static Matrix4x4 DrawnWith(const Ref<engine::Camera>& camera) {
    for (const FrameRecord& r : Graphics::log().records())
      if (r.command.kind == CommandKind::SetViewProjectionMatrices && r.camera == camera)
        return r.command.projection;
    ADD_FAILURE() << "no projection set for " << camera->name();
    return {};
  }
};

TEST_F(ShowTaaFrame, ServedCamerasDrawJitteredAndAreResetAtTheirEnd) {
  const Matrix4x4 plain = showCamera_->projectionMatrix();
  std::vector<engine::Vector2> offsets;
  Frames(3, [&](int) {
    const Matrix4x4 drawn = DrawnWith(showCamera_);
    EXPECT_NE(drawn, plain);
    offsets.push_back(ClipOffset(drawn, plain));
    EXPECT_EQ(showCamera_->projectionMatrix(), plain);
    EXPECT_EQ(DrawnWith(gameCamera_), gameCamera_->projectionMatrix());
  });
  EXPECT_NE(offsets[0], offsets[1]);
  EXPECT_NE(offsets[1], offsets[2]);
  // The chain reads depth for the resolve.
  EXPECT_TRUE(ShowEffect::NeedsDepth(*panel_));
  panel_->TaaSwitch = false;
  EXPECT_FALSE(ShowEffect::NeedsDepth(*panel_));
  panel_->TaaSwitch = true;

  // A scene-view camera the panel names is served but never jittered.
  showCamera_->cameraType = engine::CameraType::SceneView;
  Frames(2, [&](int) { EXPECT_EQ(DrawnWith(showCamera_), plain); });
}

}  // namespace
