// The planar reflection camera: the reflection matrix and the oblique projection against
// direct computations, texture sizes and formats by tier, the mirrored camera rendered
// inside the main camera's begin handler (its events, passes and inverted culling in
// the frame log), the blur through a temporary held across frames, and the release of
// everything it made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "render/features/simple_planar_reflection.h"
#include "render/features/sspr_setting.h"
#include "render/frame_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::Vector3;
using engine::Vector4;
using krodu::SimplePlanarReflection;
using render_testing::Strings;
using Scale = SimplePlanarReflection::ResolutionScale;

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(PlanarReflectionMatrix, MirrorsPointsAboutThePlaneAndUndoesItself) {
  const std::vector<Vector4> planes = {{0, 1, 0, 0},
                                       {0, 1, 0, -2.5f},
                                       {1, 0, 0, 3},
                                       {0.6f, 0, 0.8f, -1},
                                       {0.48f, 0.6f, 0.64f, 0.7f}};
  const std::vector<Vector3> points = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5f, 7}, {10, -3, -2}};
  for (const auto& plane : planes) {
    const Vector3 n{plane.x, plane.y, plane.z};
    const Matrix4x4 m = SimplePlanarReflection::CalReflectionMatrix(plane);
    EXPECT_EQ(m.GetRow(3), (Vector4{0, 0, 0, 1}));
    for (const auto& x : points) {
      // The mirror image: x moved twice its signed distance back through the plane.
      const float distance = Vector3::Dot(n, x) + plane.w;
      ExpectNear(m.MultiplyPoint(x), x - n * (2 * distance), 1e-5f);
      ExpectNear(m.MultiplyPoint(m.MultiplyPoint(x)), x, 1e-4f);
    }
  }
}

// --- the component in rendered frames ---

class PlanarFrames : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    planeMaterial_ = MaterialOf("Test/Lit");
    auto plane = engine::SceneObject::Create("Water");
    planeRenderer_ = plane->AddComponent<engine::MeshRenderer>();
    planeRenderer_->set_sharedMaterial(planeMaterial_);
    gameCamera_->transform()->set_position({1, 3, -10});
    gameCamera_->transform()->set_rotation(engine::Quaternion::Euler(15, 10, 0));
    blurShader_ = MakeShader("Test/Blur", {"", "", ""});
  }

  // Built inactive, so that its fields are in place when it wakes.
  Ref<SimplePlanarReflection> MakeReflection(
      const std::function<void(SimplePlanarReflection&)>& configure = {}) {
    auto object = engine::SceneObject::Create("Mirror");
    object->SetActive(false);
    auto r = object->AddComponent<SimplePlanarReflection>();
    r->_mainCamera = gameCamera_;
    r->_targetPlaneRendererer = planeRenderer_;
    r->BlurShader = blurShader_;
    if (configure) configure(*r);
    object->SetActive(true);
    return r;
  }

  static Strings Markers() {
    Strings out;
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::CameraBegin || r.command.kind == CommandKind::CameraEnd)
        out.push_back(std::string(engine::CommandKindName(r.command.kind)) + ":" +
                      r.camera->name());
    return out;
  }
  static std::vector<const FrameRecord*> Draws(const Ref<Camera>& camera) {
    std::vector<const FrameRecord*> out;
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::DrawRenderers && r.camera == camera) out.push_back(&r);
    return out;
  }
  Ref<engine::Texture> Reflection() const {
    return planeMaterial_->GetTexture("_MirrorReflectTex");
  }

  Ref<engine::MeshRenderer> planeRenderer_;
  Ref<engine::Material> planeMaterial_;
  Ref<engine::Shader> blurShader_;
};

TEST_F(PlanarFrames, TheMirroredCameraRendersInsideTheMainCamerasBeginWithInvertedCulling) {
  auto r = MakeReflection();
  Ref<Camera> mirror = r->_reflectionCamera;
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->name(), "ReflectionCamera");
  EXPECT_TRUE(engine::HasFlag(mirror->sceneObject()->hideFlags(), engine::HideFlags::NotSaved));
  ASSERT_TRUE(r->_normalTrans);
  EXPECT_EQ(r->_normalTrans->parent(), planeRenderer_->transform());
  EXPECT_EQ(mirror->transform()->parent(), r->_normalTrans.get());
  EXPECT_TRUE(mirror->enabled());  // until the main camera first renders
  EXPECT_EQ(mirror->depth, -10);
  auto data = engine::GetCameraData(*mirror);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->renderShadows || data->requiresDepthTexture || data->requiresColorTexture ||
               data->renderPostProcessing);
  EXPECT_EQ(data->rendererIndex, 0);

  // The first frame still renders it once on its own (it was made enabled, before it).
  Frame();
  EXPECT_EQ(Markers(),
            (Strings{"CameraBegin:" + lightCamera_->name(), "CameraEnd:" + lightCamera_->name(),
                     "CameraBegin:ReflectionCamera", "CameraEnd:ReflectionCamera",
                     "CameraBegin:ShowCamera", "CameraEnd:ShowCamera", "CameraBegin:GameCamera",
                     "CameraBegin:ReflectionCamera", "CameraEnd:ReflectionCamera",
                     "CameraEnd:GameCamera"}));
  EXPECT_FALSE(mirror->enabled());

  Frames(2, [&](int) {
    EXPECT_EQ(Markers(),
              (Strings{"CameraBegin:" + lightCamera_->name(), "CameraEnd:" + lightCamera_->name(),
                       "CameraBegin:ShowCamera", "CameraEnd:ShowCamera", "CameraBegin:GameCamera",
                       "CameraBegin:ReflectionCamera", "CameraEnd:ReflectionCamera",
                       "CameraEnd:GameCamera"}));
    // It clears to a colour, so no sky box.
    EXPECT_EQ(Passes(mirror), (Strings{"DrawOpaqueObjects", "DrawTransparentObjects"}));
    EXPECT_EQ(Passes(gameCamera_), kBloomPasses);
    ASSERT_EQ(Draws(mirror).size(), 2u);
    for (const auto* d : Draws(mirror)) {
      EXPECT_TRUE(d->invertCulling);
      EXPECT_EQ(d->colorTargets[0], r->_targetTexture);
    }
    for (const auto* d : Draws(gameCamera_)) EXPECT_FALSE(d->invertCulling);
    EXPECT_FALSE(engine::GL::invertCulling);
    EXPECT_EQ(Reflection(), r->_targetTexture);
    // The game camera still gets its bloom after the mirror switched the keyword off.
    EXPECT_TRUE(DrewWith(gameCamera_, "_CUSTOMBLOOM"));
  });
}

TEST_F(PlanarFrames, TheMirrorViewAndObliqueNearPlaneMatchDirectComputations) {
  auto r = MakeReflection([](SimplePlanarReflection& s) { s._clipPlaneOffset = 0.25f; });
  planeRenderer_->transform()->set_position({0, 1, 0});
  r->_normalTrans->set_position({0, 1, 0});
  Frame();
  Ref<Camera> mirror = r->_reflectionCamera;
  const float mirrorHeight = 1 + 0.25f;
  EXPECT_EQ(r->_reflectionPlane, (Vector4{0, 1, 0, -mirrorHeight}));

  // The mirror's view of a point's mirror image is the main camera's view of the point.
  const Matrix4x4 mainView = gameCamera_->worldToCameraMatrix();
  const Matrix4x4 mirrorView = mirror->worldToCameraMatrix();
  for (const Vector3& x : {Vector3{0, 2, 5}, Vector3{-3, 4, 12}, Vector3{2, 1.5f, 30}}) {
    const Vector3 image{x.x, 2 * mirrorHeight - x.y, x.z};
    ExpectNear(mirrorView.MultiplyPoint(image), mainView.MultiplyPoint(x), 1e-4f);
  }
  // Its pose: the main camera's position mirrored in the normal object's space.
  ExpectNear(mirror->transform()->position(), {1, 1 - 2, -10}, 1e-4f);

  // The near plane lies on the clip plane: points on it land at depth -1; above it, in
  // front of the camera, inside -1..1. Columns x and y stay the main camera's.
  const Matrix4x4 projection = mirror->projectionMatrix();
  const Matrix4x4 mainProjection = gameCamera_->projectionMatrix();
  for (int row : {0, 1, 3}) EXPECT_EQ(projection.GetRow(row), mainProjection.GetRow(row)) << row;
  auto ndc = [&](const Vector3& world) {
    const Vector3 v = mirrorView.MultiplyPoint(world);
    const Vector4 c = projection * Vector4{v.x, v.y, v.z, 1};
    return Vector3{c.x / c.w, c.y / c.w, c.z / c.w};
  };
  for (const Vector3& onPlane :
       {Vector3{0, mirrorHeight, 4}, Vector3{3, mirrorHeight, 20}, Vector3{-5, mirrorHeight, 9}})
    EXPECT_NEAR(ndc(onPlane).z, -1, 1e-3) << onPlane.x << " " << onPlane.z;
  const float above = ndc({0, 3, 10}).z;
  EXPECT_GT(above, -1);
  EXPECT_LT(above, 1);

  // A still camera keeps its matrices; a moved one gets new ones.
  const Matrix4x4 before = mirror->worldToCameraMatrix();
  Frame();
  EXPECT_EQ(mirror->worldToCameraMatrix(), before);
  gameCamera_->transform()->set_position({1, 4, -10});
  Frame();
  EXPECT_NE(mirror->worldToCameraMatrix(), before);
}

TEST_F(PlanarFrames, BelowThePlaneTheMaterialLosesItsReflectionAndNothingRenders) {
  auto r = MakeReflection();
  Frame();
  ASSERT_EQ(Reflection(), r->_targetTexture);
  gameCamera_->transform()->set_position({0, -2, -10});
  Frame();
  EXPECT_FALSE(Reflection());
  EXPECT_TRUE(Passes(r->_reflectionCamera).empty());
}

TEST_F(PlanarFrames, TextureSizesAndFormatsFollowTheTier) {
  struct Row {
    std::string what;
    std::string pipeline;
    Scale scale;
    int screenW, screenH;
    bool alpha;
    std::vector<RenderTextureFormat> unsupported;
    int width, height;
    RenderTextureFormat format;
  };
  const std::vector<Row> rows = {
      {"medium divisor 1.3",
       "Medium_PipelineAsset",
       Scale::TwoThirds,
       1920,
       1080,
       false,
       {},
       985,
       554,
       RenderTextureFormat::RGB565},
      {"medium without 5-6-5",
       "Medium_PipelineAsset",
       Scale::TwoThirds,
       1920,
       1080,
       false,
       {RenderTextureFormat::RGB565},
       985,
       554,
       RenderTextureFormat::Default},
      {"medium with alpha skips half-float",
       "Medium_PipelineAsset",
       Scale::TwoThirds,
       1920,
       1080,
       true,
       {},
       985,
       554,
       RenderTextureFormat::ARGB32},
      {"halves go to even",
       "High_PipelineAsset",
       Scale::Half,
       1125,
       2436,
       false,
       {},
       562,
       1218,
       RenderTextureFormat::DefaultHDR},
      {"high with alpha",
       "High_PipelineAsset",
       Scale::OneThird,
       1920,
       1080,
       true,
       {},
       640,
       360,
       RenderTextureFormat::ARGBHalf},
      {"high with alpha, no half-float",
       "High_PipelineAsset",
       Scale::Full,
       800,
       600,
       true,
       {RenderTextureFormat::ARGBHalf, RenderTextureFormat::ARGB32},
       800,
       600,
       RenderTextureFormat::BGRA32},
      {"ultra divisor 1",
       "Ultra_PipelineAsset",
       Scale::TwoThirds,
       1920,
       1080,
       false,
       {},
       1280,
       720,
       RenderTextureFormat::DefaultHDR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    asset_->set_name(row.pipeline);
    engine::Screen::SetResolution(row.screenW, row.screenH);
    engine::Device::caps().unsupportedFormats = row.unsupported;
    auto r = MakeReflection([&](SimplePlanarReflection& s) {
      s._resolutionScale = row.scale;
      s.RTAlpha = row.alpha;
      s.depthBit = SimplePlanarReflection::DepthBit::Depth16;
    });
    ASSERT_TRUE(r->_targetTexture);
    EXPECT_EQ(r->oriWidth, row.screenW);
    EXPECT_EQ(r->_targetTexture->width(), row.width);
    EXPECT_EQ(r->_targetTexture->height(), row.height);
    EXPECT_EQ(r->_targetTexture->format(), row.format);
    EXPECT_EQ(r->_targetTexture->depth(), 16);
    EXPECT_FALSE(r->_targetTexture->useMipMap());
    EXPECT_EQ(r->_reflectionCamera->targetTexture, r->_targetTexture);
    engine::Object::DestroyImmediate(engine::RefOf(r->sceneObject()));
  }
}

TEST_F(PlanarFrames, ATierWithoutReflectionHidesThePlaneAndBuildsNothing) {
  asset_->set_name("Low_PipelineAsset");
  auto r = MakeReflection();
  EXPECT_FALSE(r->shouldEnableReflection);
  EXPECT_FALSE(planeRenderer_->sceneObject()->activeSelf());
  EXPECT_FALSE(r->_reflectionCamera);
  EXPECT_FALSE(r->_targetTexture);
  Frame();
  EXPECT_EQ(Markers().size(), 6u);  // the three cameras of the scene alone
}

TEST_F(PlanarFrames, TheScreenSpaceReflectionTakesOverOnWakeInPlayModeOnly) {
  auto eye = engine::SceneObject::Create("Eye");
  eye->SetActive(false);
  eye->AddComponent<Camera>();
  auto setting = eye->AddComponent<krodu::SSPRSetting>();
  auto configure = [&](SimplePlanarReflection& s) {
    s.sSPRSetting = setting;
    s.SSPREnable = true;
  };
  auto taken = MakeReflection(configure);
  EXPECT_FALSE(taken->sceneObject()->activeSelf());
  EXPECT_FALSE(taken->_reflectionCamera);

  engine::Device::caps().deviceType = engine::GraphicsDeviceType::OpenGLES3;
  auto fallback = MakeReflection(configure);
  EXPECT_TRUE(fallback->sceneObject()->activeSelf());
  EXPECT_TRUE(fallback->_reflectionCamera);
  engine::Object::DestroyImmediate(engine::RefOf(fallback->sceneObject()));

  engine::Device::ResetCapabilities();
  engine::Application::set_isPlaying(false);
  auto editing = MakeReflection(configure);
  EXPECT_TRUE(editing->sceneObject()->activeSelf());
  EXPECT_TRUE(editing->_reflectionCamera);
  engine::Object::DestroyImmediate(engine::RefOf(editing->sceneObject()));
  engine::Application::set_isPlaying(true);
}

TEST_F(PlanarFrames, TheBlurTemporaryIsHeldAcrossFramesAndReturnedOnRelease) {
  auto r = MakeReflection([](SimplePlanarReflection& s) { s.HighBlur = 1.5f; });
  ASSERT_TRUE(r->BlurMat);
  Ref<RenderTexture> held;
  Frames(3, [&](int frame) {
    ASSERT_TRUE(r->_tempRT);
    if (frame == 0) held = r->_tempRT;
    EXPECT_EQ(r->_tempRT, held);  // taken once
    EXPECT_EQ(held->width(), r->_targetTexture->width());
    EXPECT_EQ(held->format(), r->_targetTexture->format());
    EXPECT_EQ(held->depth(), 0);
    EXPECT_EQ(held->filterMode, engine::FilterMode::Bilinear);
    EXPECT_EQ(Reflection(), held);
    EXPECT_EQ(r->BlurMat->GetFloat("_BlurSize"), 1.5f);
    // Three blits in the main camera's begin, after the mirror's render.
    std::vector<const FrameRecord*> blits;
    for (const auto& rec : Graphics::log().records())
      if (rec.command.kind == CommandKind::Blit && rec.command.material == r->BlurMat)
        blits.push_back(&rec);
    ASSERT_EQ(blits.size(), 3u);
    const Ref<engine::Texture> target = r->_targetTexture;
    const Ref<engine::Texture> temp = held;
    const std::vector<std::pair<Ref<engine::Texture>, Ref<engine::Texture>>> flow = {
        {target, temp}, {temp, target}, {target, temp}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(blits[i]->command.pass, i);
      EXPECT_EQ(blits[i]->sourceTexture, flow[i].first);
      EXPECT_EQ(blits[i]->colorTargets[0], flow[i].second);
      EXPECT_EQ(blits[i]->camera, gameCamera_);
    }
  });
  EXPECT_EQ(engine::RenderTexturePool::Outstanding().size(), 0u);
  EXPECT_TRUE(held->isTemporary());

  Ref<engine::SceneObject> mirrorObject = engine::RefOf(r->_reflectionCamera->sceneObject());
  Ref<engine::SceneObject> normalObject = engine::RefOf(r->_normalTrans->sceneObject());
  Ref<RenderTexture> texture = r->_targetTexture;
  Ref<engine::Material> blur = r->BlurMat;
  r->set_enabled(false);
  EXPECT_FALSE(held->isTemporary());
  EXPECT_FALSE(r->_tempRT);
  EXPECT_FALSE(texture->IsCreated());
  EXPECT_FALSE(Reflection());
  EXPECT_FALSE(planeRenderer_->sceneObject()->activeSelf());
  EXPECT_FALSE(r->_reflectionCamera || r->_normalTrans || r->BlurMat || r->parnetCamera);
  EXPECT_EQ(r->OuterLayerMask, -1);
  Frame();  // deferred destroys in play mode
  EXPECT_FALSE(engine::IsAlive(mirrorObject));
  EXPECT_FALSE(engine::IsAlive(normalObject));
  EXPECT_FALSE(engine::IsAlive(texture));
  EXPECT_FALSE(engine::IsAlive(blur));

  // Enabled again, it builds everything anew at the main camera's next render.
  planeRenderer_->sceneObject()->SetActive(true);
  r->set_enabled(true);
  Frames(1, [&](int) {
    ASSERT_TRUE(r->_reflectionCamera);
    EXPECT_NE(engine::RefOf(r->_reflectionCamera->sceneObject()), mirrorObject);
    EXPECT_TRUE(r->_targetTexture);
  });
}

TEST_F(PlanarFrames, ReloadRebuildsTheTextureOnceAndItsBlurCopyAtTheNewSize) {
  auto r = MakeReflection([](SimplePlanarReflection& s) { s.HighBlur = 1; });
  Frame();
  Ref<RenderTexture> first = r->_targetTexture;
  Ref<RenderTexture> firstBlur = r->_tempRT;
  ASSERT_TRUE(first && firstBlur);

  r->_resolutionScale = Scale::Half;
  r->set_ReloadTexKeyframe(1);
  Ref<RenderTexture> second = r->_targetTexture;
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->IsCreated());
  EXPECT_EQ(second->width(), 320);  // the stored screen size (640 x 360) at one half
  EXPECT_EQ(second->height(), 180);
  EXPECT_EQ(r->_reflectionCamera->targetTexture, second);
  EXPECT_EQ(Reflection(), second);
  EXPECT_FALSE(firstBlur->isTemporary());  // the old size's copy went back
  r->set_ReloadTexKeyframe(1);
  EXPECT_EQ(r->_targetTexture, second);  // the same value twice rebuilds once
  EXPECT_EQ(r->ReloadTexKeyframe(), 1);

  Frames(1, [&](int) {
    EXPECT_EQ(r->ReloadTexKeyframe(), 0);
    ASSERT_TRUE(r->_tempRT);
    EXPECT_EQ(r->_tempRT->width(), 320);
    EXPECT_EQ(r->_tempRT->height(), 180);
    EXPECT_EQ(Reflection(), r->_tempRT);
  });
  EXPECT_EQ(engine::RenderTexturePool::lentCount(), 1u);  // only the held copy is out
}

TEST_F(PlanarFrames, OuterObjectsMoveToTheOuterLayerWhichTheMirrorDoesNotSee) {
  auto outer = engine::SceneObject::Create("Rocks");
  auto child = engine::SceneObject::Create("Pebble");
  child->transform()->SetParent(outer->transform());
  child->SetActive(false);
  auto r = MakeReflection([&](SimplePlanarReflection& s) {
    s._outerlayers = {outer};
    s.layerMask = (1u << 9) | (1u << 14);
    s.CameraOuter = true;
    s.renderCameraCull = true;
  });
  gameCamera_->cullingMask = ~(1u << 9);
  Frame();
  EXPECT_EQ(r->OuterLayerMask, 9);
  EXPECT_EQ(outer->layer(), 9);
  EXPECT_EQ(child->layer(), 9);
  EXPECT_EQ(gameCamera_->cullingMask, 0xffffffffu);
  EXPECT_EQ(r->_reflectionCamera->cullingMask, 0xffffffffu);  // the main camera's, outer included

  auto plain = engine::SceneObject::Create("Plain");
  EXPECT_FALSE(r->EnsureSceneObjectLayerIsOnly(*outer, r->layerMask));
  EXPECT_TRUE(r->EnsureSceneObjectLayerIsOnly(*plain, r->layerMask));
  EXPECT_EQ(plain->layer(), 9);

  r->renderCameraCull = false;
  Frame();
  EXPECT_EQ(r->_reflectionCamera->cullingMask, ~(1u << 9));
}

}  // namespace
