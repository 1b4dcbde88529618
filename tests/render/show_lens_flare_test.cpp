// The show post chain's lens flare: the pipeline's flares drawn into a reduced-size
// target, placed where their lights are, and attenuated by the light's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/lens_flare.h"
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
using engine::LensFlareComponentSRP;
using engine::Light;
using engine::LightType;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Ref;
using engine::RenderBufferLoadAction;
using engine::RenderBufferStoreAction;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::Vector3;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using ID = krodu::ShowEffect::ID;

// Checks a lens flare pass by recording it into a command buffer, executing that buffer and
// reading the frame log back. The fixture builds one panel, one camera and one set of flare data,
// which the tests share through its members. Tests place flares first and then call Draw, which
// returns the pass's target with a copy of the records it produced. Assertions read command order,
// render targets and the values in each draw's property block. The attenuation test also calls the
// falloff function directly, then confirms that the drawer obeys it.
class ShowLensFlare : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    shader_ = std::make_shared<engine::Shader>("Hidden/Show/LensFlare");
    engine::Shader::Register(shader_);
    panel_ = engine::SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
    panel_->LensFlareEnable = true;
    camera_ = engine::SceneObject::Create("camera")->AddComponent<engine::Camera>();
    camera_->targetTexture = std::make_shared<RenderTexture>(1920, 1080, 24);
    // Away from the origin and turned, so that a misplaced flare shows.
    camera_->transform()->set_position({30, 4, -20});
    camera_->transform()->set_rotation(Quaternion::Euler(5, 25, 0));
    data_ = std::make_shared<engine::LensFlareDataSRP>("flare");
    // A single element means one procedural draw per flare, which lets the tests match draws to
    // flares by counting them.
    data_->elements.resize(1);
  }

  // The flares share data_, so a change to its elements affects each flare added here. Rotation is
  // left alone; a test that needs the light to face somewhere sets it afterwards.
  Ref<LensFlareComponentSRP> AddFlare(Vector3 position) {
    auto object = engine::SceneObject::Create("light");
    object->transform()->set_position(position);
    auto flare = object->AddComponent<LensFlareComponentSRP>();
    flare->lensFlareData = data_;
    return flare;
  }

  struct Run {
    Ref<RenderTexture> target;
    std::vector<FrameRecord> records;
  };
  // The log is cleared after recording and before execution, so the run holds only what this
  // buffer did. The records are copied out because the next call clears the log again.
  Run Draw(int w = 1920, int h = 1080) {
    CommandBuffer commands("ShowEffect");
    Run run;
    run.target = ShowEffect::RenderLensFlare(commands, *panel_, camera_, w, h);
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
    auto records = Graphics::log().records();
    run.records.assign(records.begin(), records.end());
    return run;
  }
  static std::vector<CommandKind> Kinds(const Run& run) {
    std::vector<CommandKind> kinds;
    for (const FrameRecord& r : run.records) kinds.push_back(r.command.kind);
    return kinds;
  }

  Ref<engine::Shader> shader_;
  Ref<ShowPostPanel> panel_;
  Ref<engine::Camera> camera_;
  Ref<engine::LensFlareDataSRP> data_;
};

TEST_F(ShowLensFlare, NothingWithoutAFlareOrItsShader) {
  Run run = Draw();
  EXPECT_EQ(run.target, nullptr);
  EXPECT_TRUE(run.records.empty());

  // The point lies on the camera's forward axis, so the flare is in view and the unsupported
  // shader is the only reason left for drawing nothing.
  AddFlare(camera_->transform()->position() + camera_->transform()->forward() * 10);
  shader_->isSupported = false;
  run = Draw();
  EXPECT_EQ(run.target, nullptr);
  EXPECT_TRUE(run.records.empty());
}

TEST_F(ShowLensFlare, DrawsIntoACleanedTargetReducedByTheComputeScale) {
  AddFlare(camera_->transform()->position() + camera_->transform()->forward() * 10);
  struct Row {
    int scale, w, h, expectedW, expectedH;
  };
  // Sizes divide as integers: 1920 / 4 = 480 and 1080 / 4 = 270. A scale of 0 must act like 1, and
  // 7 / 8 and 5 / 8, which round down to 0, must still give a 1 x 1 target.
  for (const Row& row :
       {Row{4, 1920, 1080, 480, 270}, Row{2, 1280, 720, 640, 360}, Row{1, 1920, 1080, 1920, 1080},
        Row{0, 640, 360, 640, 360}, Row{8, 7, 5, 1, 1}}) {
    SCOPED_TRACE(row.scale);
    panel_->LensFlareComputeScale = row.scale;
    const Run run = Draw(row.w, row.h);
    ASSERT_TRUE(run.target);
    EXPECT_EQ(run.target->width(), row.expectedW);
    EXPECT_EQ(run.target->height(), row.expectedH);
    EXPECT_EQ(run.target->format(), RenderTextureFormat::RGB111110Float);
    EXPECT_FALSE(run.target->sRGB());
    EXPECT_TRUE(run.target->isTemporary());

    ASSERT_EQ(Kinds(run), (std::vector<CommandKind>{
                              CommandKind::SetRenderTarget, CommandKind::ClearRenderTarget,
                              CommandKind::SetRenderTarget, CommandKind::DrawProcedural}));
    EXPECT_EQ(run.records[0].colorTargets[0], run.target);
    // The old contents need not be loaded, since the clear that follows overwrites the colour.
    EXPECT_EQ(run.records[0].command.colorLoad[0], RenderBufferLoadAction::DontCare);
    EXPECT_EQ(run.records[0].command.colorStore[0], RenderBufferStoreAction::Store);
    const auto& clear = run.records[1].command;
    EXPECT_TRUE(clear.clearColor);
    EXPECT_FALSE(clear.clearDepth);
    EXPECT_EQ(clear.backgroundColor, engine::Color(0, 0, 0, 1));

    // The drawer sized its quads for the reduced target: half width = size x h / w.
    const auto& draw = run.records[3];
    EXPECT_EQ(draw.colorTargets[0], run.target);
    EXPECT_EQ(draw.command.material, ShowEffect::Mat(panel_.get(), krodu::ShowShader::LensFlare));
    // At 480 x 270 this is 0.1 x 270 / 480 = 0.05625. The 7 x 5 row is the one that tells the two
    // sizes apart: its 1 x 1 target gives 0.1, where the full size would give about 0.071.
    EXPECT_FLOAT_EQ(draw.command.block.GetVector(ID::FlareData1).x,
                    0.1f * static_cast<float>(row.expectedH) / static_cast<float>(row.expectedW));
    EXPECT_EQ(draw.command.block.GetVector(ID::FlareData4).y, 0);  // no debug view
    for (int id : {ID::FlareTex, ID::FlareOcclusionTex})
      EXPECT_TRUE(draw.command.block.GetTexture(id)) << id;
  }
  ShowEffect::ReleaseTemps();
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), 0u);
}

TEST_F(ShowLensFlare, AFlareLandsWhereItsLightIsOnScreen) {
  const Vector3 positions[] = {{32, 5, -8}, {25, 0, -5}, {40, 8, 10}};
  for (const Vector3& p : positions) AddFlare(p);
  for (bool uvAtTop : {true, false}) {
    SCOPED_TRACE(uvAtTop);
    engine::Device::caps().graphicsUVStartsAtTop = uvAtTop;
    const Run run = Draw();
    // These point into run.records, so run must stay alive and unchanged while they are used.
    std::vector<const FrameRecord*> draws;
    for (const FrameRecord& r : run.records)
      if (r.command.kind == CommandKind::DrawProcedural) draws.push_back(&r);
    ASSERT_EQ(draws.size(), 3u);
    // Computed inside the loop because the GPU projection depends on the texture origin set just
    // above; a matrix kept from the other pass could have the wrong vertical sign.
    const Matrix4x4 viewProjection =
        engine::GL::GetGPUProjectionMatrix(camera_->projectionMatrix(), true) *
        camera_->worldToCameraMatrix();
    // Pairing by index relies on flares being drawn in the order they were added.
    for (std::size_t i = 0; i < 3; ++i) {
      // Dividing by w turns the clip position into screen coordinates from -1 to 1, the range the
      // flare's position is compared in.
      const Vector4 clip = viewProjection * Vector4(positions[i], 1);
      const Vector4 light = draws[i]->command.block.GetVector(ID::FlareData2);
      EXPECT_NEAR(light.x, clip.x / clip.w, 1e-4) << i;
      EXPECT_NEAR(light.y, clip.y / clip.w, 1e-4) << i;
      // Across, the screen agrees whatever the device's texture origin.
      EXPECT_NEAR(light.x, camera_->WorldToViewportPoint(positions[i]).x * 2 - 1, 1e-4) << i;
    }
  }
}

TEST_F(ShowLensFlare, LightsAttenuateByTheirShape) {
  auto light = engine::SceneObject::Create("lamp")->AddComponent<Light>();
  const Vector3 towards{0, 0, -1};                                 // from the light to the camera
  light->transform()->set_rotation(Quaternion::Euler(0, 180, 0));  // facing it
  light->spotAngle = 60;
  light->innerSpotAngle = 90;  // half the outer half angle: a soft edge from 15 to 30 degrees
  // A unit direction turned away from towards by the given angle: 0 gives (0, 0, -1) and 60 gives
  // about (0.866, 0, -0.5).
  auto at = [&](float degrees) {
    const float r = degrees * 3.14159265f / 180;
    return Vector3{std::sin(r), 0, -std::cos(r)};
  };
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  // The falloff is linear in the cosine, not in the angle, before smoothing. At 20 degrees it is
  // (0.9397 - 0.8660) / (0.9659 - 0.8660), about 0.737, which smooth turns into about 0.829.
  const double edge = (std::cos(20 * 3.14159265 / 180) - std::cos(30 * 3.14159265 / 180)) /
                      (std::cos(15 * 3.14159265 / 180) - std::cos(30 * 3.14159265 / 180));
  struct Row {
    LightType type;
    Vector3 direction;
    double expected;
  };
  // The spot rows fall inside the inner cone, on the soft edge and outside the cone. A directional
  // light follows the cosine, so 60 degrees gives 0.5, and facing away stops at 0 instead of going
  // negative. A point light ignores direction.
  for (const Row& row :
       {Row{LightType::Spot, towards, 1}, Row{LightType::Spot, at(10), 1},
        Row{LightType::Spot, at(20), smooth(edge)}, Row{LightType::Spot, at(40), 0},
        Row{LightType::Directional, towards, 1}, Row{LightType::Directional, at(60), 0.5},
        Row{LightType::Directional, -towards, 0}, Row{LightType::Point, -towards, 1}}) {
    light->type = row.type;
    EXPECT_NEAR(ShowEffect::FlareAttenuation(light.get(), camera_.get(), row.direction),
                row.expected, 1e-4)
        << static_cast<int>(row.type) << " " << row.direction.x;
  }
  // Without a light there is nothing to attenuate by, so the flare keeps full strength.
  EXPECT_EQ(ShowEffect::FlareAttenuation(nullptr, camera_.get(), towards), 1);

  // Through the drawer: a spot light turned away from the camera puts out its flare.
  const Vector3 place = camera_->transform()->position() + camera_->transform()->forward() * 10;
  auto flare = AddFlare(place);
  // The light sits on the flare's own scene object, so turning that object turns the light too.
  auto spot = flare->sceneObject()->AddComponent<Light>();
  spot->type = LightType::Spot;
  flare->transform()->set_rotation(camera_->transform()->rotation());  // shining away
  Run run = Draw();
  // A flare attenuated to nothing still yields a target; only its draw is left out.
  ASSERT_TRUE(run.target);
  const std::vector<CommandKind> kinds = Kinds(run);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CommandKind::DrawProcedural), 0);
  // Multiplying on the right applies the half turn in the camera's own axes, so the light points
  // straight back at it despite the camera's tilt.
  flare->transform()->set_rotation(camera_->transform()->rotation() * Quaternion::Euler(0, 180, 0));
  run = Draw();
  ASSERT_EQ(Kinds(run).back(), CommandKind::DrawProcedural);
  EXPECT_NEAR(run.records.back().command.block.GetVector(ID::FlareData4).z, 1, 1e-4);
}

}  // namespace
