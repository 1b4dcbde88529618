// The show light rig's apply cycle: its frame globals (fog, exposure, environment, time
// and frame index), its lifecycle and the per-camera view-projection pair, and the
// cookie scroll.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/anim/playable_director.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/device.h"
#include "engine/render/pipeline.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/show/show_light.h"
#include "render/show/show_light_cookie_scroll.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::Color;
using engine::Matrix4x4;
using engine::Ref;
using engine::SceneObject;
using engine::Shader;
using engine::Vector4;
using krodu::ShowLightRig;
using krodu::ShowPostPanel;

// Shader globals are shared by the whole process and outlive a rig, so a value read here may stem
// from an earlier apply. Tests that must see a write plant a marker value first.
Vector4 Vec(const char* name) {
  return Shader::GetGlobalVector(Shader::PropertyToID(name));
}
float Float(const char* name) {
  return Shader::GetGlobalFloat(Shader::PropertyToID(name));
}
Matrix4x4 Mat(const char* name) {
  return Shader::GetGlobalMatrix(Shader::PropertyToID(name));
}
void ExpectNear(const Vector4& a, const Vector4& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
  EXPECT_NEAR(a.w, b.w, eps);
}
Matrix4x4 Diagonal(float x, float y, float z, float w) {
  Matrix4x4 m = Matrix4x4::zero();
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  m(3, 3) = w;
  return m;
}
std::shared_ptr<engine::AnimationCurve> Line(float t0, float v0, float t1, float v1) {
  return std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Linear(t0, v0, t1, v1));
}

class RigFrame : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    rigObject = SceneObject::Create("rig");
  }
  // Adding the rig enables it, and enabling applies and subscribes at once. What it has to find
  // then, such as a director on the same object, must be there before this call.
  Ref<ShowLightRig> AddRig() { return rigObject->AddComponent<ShowLightRig>(); }
  static Ref<ShowPostPanel> Panel() {
    return SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
  }
  Ref<SceneObject> rigObject;
};

// --- fog, exposure, environment ---

TEST_F(RigFrame, FogAndEnvironmentGlobals) {
  rigObject->transform()->set_position({0, 3, 0});
  auto rig = AddRig();
  rig->FogEnable = true;
  rig->FogColor = {0.5f, 0.25f, 1, 0.1f};  // alpha unused
  rig->FogIntensityMultiplier = 2;
  rig->UseFogCurve = true;
  rig->FogIntensityCurve = Line(0, 0, 10, 10);  // 4 at t = 4
  rig->FogNear = 5;
  rig->FogFar = 50;
  rig->FogHeight = 1;
  rig->FogBottom = -4;
  rig->EnvIntensity = {2, 1, 0.5f, 7};
  rig->EnvIntensityMultiplier = 0.5f;
  rig->EnvRotation = 90;
  rig->EnvNormalized = false;
  rig->EnvMipLevels = 5;
  rig->EnvSH = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  auto env = std::make_shared<engine::Texture2D>(4, 4);
  rig->EnvTexture = env;
  rig->Apply(4);

  // Near, then the distance from near to far, 50 - 5; then the rig's own height 3 plus FogHeight
  // 1, and FogBottom minus FogHeight, -4 - 1.
  ExpectNear(Vec("g_FogParam"), {5, 45, 4, -5});
  // The colour times the multiplier 2 times the curve's 4. The last component says that fog is on
  // and is not the colour's alpha.
  ExpectNear(Vec("g_FogColor"), {4, 2, 8, 1});
  // c = (1, 0.5, 0.25); its luminance normalises the tint.
  const double l = 0.2126 * 1 + 0.7152 * 0.5 + 0.0722 * 0.25;
  ExpectNear(Vec("g_LightLayerEnvmapIntensityInternal"), {1, 0.5f, 0.25f, 1});
  // With l about 0.588 the tint is about (1.7, 0.85, 0.425), a colour of luminance 1. The last
  // component is EnvMipLevels.
  ExpectNear(
      Vec("g_LightLayerEnvmapSpecularTintColorAndMaxMip"),
      {static_cast<float>(1 / l), static_cast<float>(0.5 / l), static_cast<float>(0.25 / l), 5});
  // A 2x2 rotation by 90 degrees, row by row: cos, -sin, sin, cos.
  ExpectNear(Vec("g_LightLayerEnvmapRotationParam"), {0, -1, 1, 0});
  ExpectNear(Vec("g_LightLayerEnvmapAtlasScaleOffset"), {0.4375f, 0.4375f, 0.5f, 0.5f});
  EXPECT_EQ(Shader::GetGlobalTexture(Shader::PropertyToID("g_EnvmapFilterWithGGXAtlas")), env);
  EXPECT_EQ(Shader::GetGlobalVectorArray(Shader::PropertyToID("g_LightLayerIrradianceACCoeffs")),
            rig->EnvSH);

  // A black environment gets no tint rather than a division by zero; without texture
  // and coefficients the last ones stay; fog off clears w only.
  rig->EnvIntensity = {0, 0, 0, 1};
  rig->EnvTexture = nullptr;
  rig->EnvSH.clear();
  rig->FogEnable = false;
  rig->UseFogCurve = false;
  rig->Apply(4);
  ExpectNear(Vec("g_LightLayerEnvmapSpecularTintColorAndMaxMip"), {0, 0, 0, 5});
  EXPECT_EQ(Shader::GetGlobalTexture(Shader::PropertyToID("g_EnvmapFilterWithGGXAtlas")), env);
  EXPECT_EQ(
      Shader::GetGlobalVectorArray(Shader::PropertyToID("g_LightLayerIrradianceACCoeffs")).size(),
      2u);
  ExpectNear(Vec("g_FogColor"), {1, 0.5f, 2, 0});

  // The constants every apply writes.
  EXPECT_TRUE(Shader::IsKeywordEnabled(ShowLightRig::k_LightLayers));
  for (const char* m : {"_APackShadowMatrix", "_VLM_LocalToWorld", "_VLM_WorldToLocal"})
    EXPECT_EQ(Mat(m), Matrix4x4::identity()) << m;
  for (const char* c : {"_HeroShowOverallExposureColor", "_ViewSlotOverallExposureColor",
                        "_HeroShowBkgExposureColor", "_ViewSlotBkgExposureColor",
                        "_DarkCornerColor", "_ExposureColor"})
    EXPECT_EQ(Vec(c), (Vector4{1, 1, 1, 1})) << c;
  EXPECT_EQ(Vec("g_BgExposureScale"), (Vector4{1, 1, 1, 1}));
}

// The exposure factor is 2 to the power of Exposure plus ExposureOffset, or of the offset alone
// under auto exposure: 1 + 0.5 gives 2.83, auto with -1 gives 0.5. The effect brightness is scale
// times multiplier, 0.5 * 2 = 1. Auto leaves out the scale, and the curve, if used, is a further
// factor: 1.5 * 2 = 3. A product below 0 becomes 0.
TEST_F(RigFrame, ExposureAndEffectBrightness) {
  struct Case {
    const char* what;
    bool autoExposure;
    float exposure, offset, scale, multiplier;
    bool vfxCurve;
    float curve;  // the brightness curve's flat value
    double e, v;  // expected exposure factor and effect brightness
  };
  const Case cases[] = {
      {"manual", false, 1, 0.5f, 0.5f, 2, false, 0, std::pow(2.0, 1.5), 1},
      {"auto ignores the rig's exposure and scale", true, 3, -1, 0.5f, 3, false, 0, 0.5, 3},
      {"auto with the curve", true, 3, 0, 0.5f, 1.5f, true, 2, 1, 3},
      {"zero scale, multiplier 4", false, 0, 0, 0, 4, false, 0, 1, 0},
      {"negative brightness floors at 0", false, -2, 0, 1, 1, true, -1, 0.25, 0},
  };
  auto rig = AddRig();
  auto panel = Panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel->AutoExposureEnable = c.autoExposure;
    rig->Exposure = c.exposure;
    rig->ExposureOffset = c.offset;
    rig->VFXBrightnessScale = c.scale;
    rig->VFXBrightnessMultiplier = c.multiplier;
    rig->UseVFXBrightnessCurve = c.vfxCurve;
    // Both ends have the same value, so the apply time does not matter. The first case passes 0
    // with the curve off, so reading it anyway would turn the expected 1 into 0.
    rig->VFXBrightnessCurve = Line(0, c.curve, 10, c.curve);
    rig->Apply(2);
    const float e = static_cast<float>(c.e), v = static_cast<float>(c.v);
    // The scale globals hold the factor minus 1, so no change is written as 0, while the colour
    // matrices below hold the factor itself.
    ExpectNear(Vec("g_ExposureScale"), {e - 1, e - 1, e - 1, 1});
    EXPECT_NEAR(Float("g_VFXBrightnessScale"), v - 1, 1e-5f);
    EXPECT_TRUE(engine::ApproxEqual(Mat("g_ColorMatrix"), Diagonal(e, e, e, 1), 1e-5f));
    EXPECT_TRUE(engine::ApproxEqual(Mat("g_ColorMatrixVFX"), Diagonal(v, v, v, 1), 1e-5f));
  }

  // The exposure curve replaces Exposure; a player of almost no duration counts as 10 s
  // when the curves are normalised.
  panel->AutoExposureEnable = false;
  rig->ExposureOffset = 0;
  rig->UseExposureCurve = true;
  rig->ExposureCurve = Line(0, 0, 1, 2);
  rig->NormalizedCurveTime = true;
  auto director = rigObject->AddComponent<engine::PlayableDirector>();
  director->set_duration(0.00005);
  rig->Director = director;
  // The curve from 0 to 2 gives 1 at half way, the factor is 2 and the global holds 2 - 1.
  // Exposure still has -2 from the last case and must not count.
  rig->Apply(5);  // progress 0.5: ev 1
  EXPECT_NEAR(Vec("g_ExposureScale").x, 1, 1e-5f);
}

// --- time and frame index ---

TEST_F(RigFrame, FrameIndexRoundsHalvesToEvenOutsidePlayMode) {
  auto rig = AddRig();
  engine::Application::set_isPlaying(false);
  struct Case {
    double time;
    Vector4 mods;
  };
  const Case cases[] = {
      {1.25, {38 % 4, 38 % 8, 38 % 16, 38}},  // 37.5 rounds to 38
      {0.75, {22 % 4, 22 % 8, 22 % 16, 22}},  // 22.5 rounds to 22
      {-0.75, {-2, -6, -6, -22}},             // remainders keep the sign
      {40, {0, 0, 0, 1200 % 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    rig->Apply(c.time);
    // Outside play mode the index is the time multiplied by 30, and the global holds it modulo 4,
    // 8, 16 and 1024: 40 s is 1200, which leaves 0, 0, 0 and 176.
    EXPECT_EQ(Vec("g_FrameIndexModX"), c.mods);
    const float t = static_cast<float>(c.time);
    ExpectNear(Vec("g_DebugTimeOverride"), {t / 20, t, 2 * t, 3 * t});
  }
  engine::Application::set_isPlaying(true);
  Step(7);
  rig->Apply(1.25);  // play mode: the engine's frame counter, and the play time
  const int f = engine::Time::frameCount();
  EXPECT_EQ(Vec("g_FrameIndexModX"),
            (Vector4{static_cast<float>(f % 4), static_cast<float>(f % 8),
                     static_cast<float>(f % 16), static_cast<float>(f % 1024)}));
  // Without a timeline player the play time runs with every frame.
  const float played = 7 * kFrame;
  ExpectNear(Vec("g_DebugTimeOverride"), {played / 20, played, 2 * played, 3 * played});
}

// --- lifecycle and shadow hand-off ---

TEST_F(RigFrame, EnableAppliesAndSubscribesOnceDisableTurnsTheLayersOff) {
  auto& event = engine::RenderPipelineManager::beginCameraRendering;
  // The event is shared and may have other subscribers, so the counts are compared with this
  // starting value.
  const std::size_t before = event.size();
  auto director = rigObject->AddComponent<engine::PlayableDirector>();
  // A player standing at 3 s tells the two times apart: the debug time below is the play time, not
  // the player's.
  director->set_time(3);
  Shader::SetGlobalVector(Shader::PropertyToID("g_FogParam"), {9, 9, 9, 9});
  auto rig = AddRig();
  EXPECT_EQ(rig->Director, director);                       // taken from its own object
  EXPECT_EQ(Vec("g_DebugTimeOverride").y, 0);               // play time reset
  EXPECT_EQ(Vec("g_FogParam"), (Vector4{0, 100, 0, -10}));  // applied at once
  EXPECT_EQ(event.size(), before + 1);
  rig->set_enabled(false);
  EXPECT_EQ(event.size(), before);
  EXPECT_FALSE(Shader::IsKeywordEnabled(ShowLightRig::k_LightLayers));
  rig->set_enabled(true);
  // Enabling what is already enabled must not subscribe again, or the handler would run twice for
  // a camera.
  rig->set_enabled(true);
  EXPECT_EQ(event.size(), before + 1);
  EXPECT_TRUE(Shader::IsKeywordEnabled(ShowLightRig::k_LightLayers));

  // Each late update applies at the player's time.
  rig->FogNear = 1;
  Step();
  EXPECT_EQ(Vec("g_FogParam").x, 1);
}

TEST_F(RigFrame, TheActivePanelGetsTheShadowOrAnInvalidOne) {
  auto panel = Panel();
  auto sun = SceneObject::Create("sun");
  sun->transform()->SetParent(rigObject->transform(), false);
  auto light = sun->AddComponent<krodu::ShowLight>();
  light->Type = krodu::ShowLight::LightKind::Directional;
  light->CastShadow = true;
  auto caster = SceneObject::Create("caster")->AddComponent<engine::MeshRenderer>();
  caster->sharedMaterials = {
      std::make_shared<engine::Material>(std::make_shared<engine::Shader>("x"))};
  panel->ShadowCasters = {caster};
  auto depth = std::make_shared<engine::Shader>("Hidden/Show/SpotShadowDepth");
  engine::Shader::Register(depth);
  engine::ScriptableRenderContext context;
  const auto fade = [] { return Vec("g_CSMDistanceFade"); };

  // Added last, because enabling applies at once and gives the panel the shadow of the light below
  // the rig. The first RenderShadow therefore works without a Step.
  auto rig = AddRig();
  panel->RenderShadow(context);
  EXPECT_TRUE(panel->ShadowActive());
  EXPECT_EQ(fade(), (Vector4{0, 0, 0, 0}));

  // This switch is static and outlives the rig, so it is cleared again below; left on, it would
  // take the shadow from later tests too.
  ShowLightRig::DebugNoShadow = true;
  for (int frame = 0; frame < 2; ++frame) {
    // The marker goes in anew for both frames, so the rig has to write the fade in each frame
    // without a shadow, not just when the shadow goes away.
    Shader::SetGlobalVector(Shader::PropertyToID("g_CSMDistanceFade"), {7, 7, 7, 7});
    Step();
    EXPECT_EQ(fade(), (Vector4{0, 1, 0, 0}));
    panel->RenderShadow(context);
    EXPECT_FALSE(panel->ShadowActive());
  }
  ShowLightRig::DebugNoShadow = false;
  Step();
  panel->RenderShadow(context);
  EXPECT_TRUE(panel->ShadowActive());
  rig->set_enabled(false);  // hands over an invalid shadow
  panel->RenderShadow(context);
  EXPECT_FALSE(panel->ShadowActive());
  EXPECT_EQ(fade(), (Vector4{0, 1, 0, 0}));
}

TEST_F(RigFrame, DiagnosticReportWithoutADynamicUpload) {
  auto rig = AddRig();
  rig->Apply(2.5);
  // Reports on the apply before it, with the time to two decimals. With no dynamic light present,
  // that apply leaves out the dynamic upload, and the second line says so.
  rig->DiagUpload();
  EXPECT_FALSE(ShowLightRig::DiagRequested);
  EXPECT_EQ(ShowLightRig::LastUploadDiag(),
            "Apply(t=2.50) DynamicMode=False (ShowDynamicLight in children 0, Registered=0)\n"
            "Apply did not reach UploadDynamicLights\n");
}

// --- the begin-camera handler ---

class RigCameras : public RigFrame {
 protected:
  static Ref<engine::Camera> Camera(const std::string& name, const engine::Vector3& at) {
    auto camera = SceneObject::Create(name)->AddComponent<engine::Camera>();
    camera->transform()->set_position(at);
    return camera;
  }
  static void Begin(const Ref<engine::Camera>& camera) {
    engine::ScriptableRenderContext context;
    engine::RenderPipelineManager::beginCameraRendering.Invoke(context, camera);
  }
  // Applies the view first, then the projection without jitter in the graphics device's form. The
  // flag and the order have to agree with the rig's own, since the tests compare for equality.
  static Matrix4x4 ViewProj(const Ref<engine::Camera>& camera) {
    return engine::GL::GetGPUProjectionMatrix(camera->nonJitteredProjectionMatrix(), true) *
           camera->worldToCameraMatrix();
  }
  static void Mark() { Shader::SetGlobalVector(Shader::PropertyToID("g_FogParam"), {9, 9, 9, 9}); }
  static bool Applied() { return Vec("g_FogParam") != Vector4{9, 9, 9, 9}; }
};

TEST_F(RigCameras, EachCameraGetsItsMatrixAndTheOneBefore) {
  auto a = Camera("a", {0, 0, -5});
  auto b = Camera("b", {3, 1, -8});
  auto rig = AddRig();
  Begin(a);
  EXPECT_EQ(Mat("g_NonJitteredViewProjMat"), ViewProj(a));
  EXPECT_EQ(Mat("g_PrevNonJitteredViewProjMat"), ViewProj(a));  // none remembered yet
  // One matrix is remembered for the rig, not one per camera, so b gets a's as its previous.
  Begin(b);
  EXPECT_EQ(Mat("g_NonJitteredViewProjMat"), ViewProj(b));
  EXPECT_EQ(Mat("g_PrevNonJitteredViewProjMat"), ViewProj(a));
  Begin(a);  // the next frame's first camera gets the last frame's last
  EXPECT_EQ(Mat("g_PrevNonJitteredViewProjMat"), ViewProj(b));

  // Enabling again forgets it; other kinds of camera, and with ShowCamera set every
  // other camera, are skipped.
  rig->set_enabled(false);
  rig->set_enabled(true);
  b->cameraType = engine::CameraType::Preview;
  Begin(b);
  // If the preview camera had counted, b's matrix would be the previous one here. Instead a gets
  // its own, as after the first enable.
  Begin(a);
  EXPECT_EQ(Mat("g_PrevNonJitteredViewProjMat"), ViewProj(a));
  b->cameraType = engine::CameraType::SceneView;
  Begin(b);
  EXPECT_EQ(Mat("g_NonJitteredViewProjMat"), ViewProj(b));
  rig->ShowCamera = a;
  Begin(b);
  Begin(a);
  EXPECT_EQ(Mat("g_PrevNonJitteredViewProjMat"), ViewProj(b));
}

// The time is compared with that of the last apply, not with the last one seen. At 2 the slack is
// a millionth of it, 2e-6: 2 + 1.5e-6 is skipped, while 2 + 3e-6 lies 3e-6 from the applied 2 and
// applies, although it is just 1.5e-6 from the skipped time.
TEST_F(RigCameras, ReappliesOnlyWhenTheShowTimeMoved) {
  auto camera = Camera("c", {0, 0, -5});
  auto director = rigObject->AddComponent<engine::PlayableDirector>();
  auto rig = AddRig();  // applied at time 0
  struct Step {
    double time;
    bool applies;
  };
  const double tiny = std::numeric_limits<float>::denorm_min();
  const Step steps[] = {
      {0, false},        {4 * tiny, false},  // within eight of the smallest single-precision step
      {16 * tiny, true}, {2, true},           {2 + 1.5e-6, false},  // within a millionth of 2
      {2 + 3e-6, true},  {-(2 + 3e-6), true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    director->set_time(s.time);
    Mark();
    Begin(camera);
    EXPECT_EQ(Applied(), s.applies);
  }
}

// --- cookie scroll ---

TEST_F(RigFrame, CookieScrollWrapsSkipsHitchesAndRestores) {
  auto object = SceneObject::Create("lamp");
  auto scroll = object->AddComponent<krodu::ShowLightCookieScroll>();  // brings its light
  auto light = object->GetComponent<krodu::ShowLight>();
  ASSERT_TRUE(light);
  // Disabled while the light's offset is set, so that enabling takes (0.25, 0.5) as the base to
  // scroll from and to return to.
  scroll->set_enabled(false);
  light->CookieOffset = {0.25f, 0.5f};
  scroll->Direction = {1, -0.5f};
  scroll->Speed = 2;
  scroll->set_enabled(true);

  Step(1, 0.25f);  // 0.5 along x, -0.25 along y, which wraps to 0.75
  // The light gets base plus scroll. The scroll alone wraps into 0 to 1, so the sum can pass 1:
  // 0.5 + 0.75 = 1.25.
  EXPECT_NEAR(light->CookieOffset.x, 0.75f, 1e-5f);
  EXPECT_NEAR(light->CookieOffset.y, 1.25f, 1e-5f);
  Step(1, 0.3f);  // x: 0.5 + 0.6 wraps to 0.1; y: 0.75 - 0.3
  EXPECT_NEAR(light->CookieOffset.x, 0.35f, 1e-5f);
  EXPECT_NEAR(light->CookieOffset.y, 0.95f, 1e-5f);
  const engine::Vector2 held = light->CookieOffset;
  // The same 0.3 s did scroll at scale 1, so the limit applies to the scaled frame time. A frame
  // that is too long is dropped as a whole, not shortened.
  engine::Time::set_timeScale(5);
  Step(1, 0.3f);  // a hitch of 1.5 s of game time adds nothing
  engine::Time::set_timeScale(1);
  EXPECT_NEAR(light->CookieOffset.x, held.x, 1e-5f);
  EXPECT_NEAR(light->CookieOffset.y, held.y, 1e-5f);

  scroll->set_enabled(false);
  EXPECT_EQ(light->CookieOffset, (engine::Vector2{0.25f, 0.5f}));

  // With its light gone it leaves everything alone, when stepping and when disabled.
  scroll->set_enabled(true);
  // The scroll component outlives the light it writes to, so both the step and the restore on
  // disable have to notice that it is gone.
  engine::Object::DestroyImmediate(light);
  Step();
  scroll->set_enabled(false);
}

}  // namespace
