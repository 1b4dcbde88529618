// The show stage's shadow: the light rig's snapped orthographic and fitted perspective
// shadow matrices, checked against double-precision references, and the post panel's
// spot shadow map (its draws, its globals for both depth conventions, and the
// decomposition of the rig's matrix).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "render/frame_fixture.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_light.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_shaders.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandKind;
using engine::Graphics;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Shader;
using engine::Vector3;
using engine::Vector4;
using krodu::ShowLight;
using krodu::ShowLightRig;
using krodu::ShowPostPanel;

// --- double-precision references ---

struct D3 {
  double x, y, z;
};
D3 D(const Vector3& v) {
  return {v.x, v.y, v.z};
}
D3 Sub(D3 a, D3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(D3 a, D3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 Cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3 Unit(D3 a) {
  const double l = std::sqrt(Dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}
struct D4 {
  double x, y, z, w;
};

// Orthographic shadow of a light looking along f: the light-space centre snapped to
// whole texels, the square of half extent r, depth reaching each way.
D4 OrthoClip(D3 p, D3 centre, D3 f, D3 upHint, double r, double depth, double texelNdc) {
  const D3 z = Unit(f), x = Unit(Cross(upHint, z)), y = Cross(z, x);
  const double t = texelNdc * r;
  const double cx = std::nearbyint(Dot(x, centre) / t) * t;
  const double cy = std::nearbyint(Dot(y, centre) / t) * t;
  return {(Dot(x, p) - cx) / r, (Dot(y, p) - cy) / r, (Dot(z, p) - Dot(z, centre)) / depth, 1};
}

// Perspective shadow from a light at `eye` with axes x, y, z (forward), zoomed onto the
// shadow sphere (centre, radius) when it is ahead and smaller than the cone.
struct Spot {
  D3 eye, x, y, z;
  double fov, nearPlane, farPlane;
};
D4 SpotView(const Spot& s, D3 p) {
  const D3 d = Sub(p, s.eye);
  return {Dot(s.x, d), Dot(s.y, d), -Dot(s.z, d), 1};
}
D4 SpotClip(const Spot& s, D3 p, D3 centre, double radius, double texelNdc, double* zoom) {
  const double f = 1 / std::tan(s.fov * M_PI / 360);
  const auto project = [&](const D4& v) {
    return D4{f * v.x, f * v.y,
              (s.farPlane + s.nearPlane) / (s.nearPlane - s.farPlane) * v.z +
                  2 * s.farPlane * s.nearPlane / (s.nearPlane - s.farPlane),
              -v.z};
  };
  D4 clip = project(SpotView(s, p));
  *zoom = 0;
  const D4 c = SpotView(s, centre);
  if (radius > 0 && c.z < 0) {
    const double k = std::tan(s.fov * M_PI / 360) * std::abs(c.z) / radius;
    if (k >= 1) {
      const double z = std::exp2(std::nearbyint(std::log2(k) * 16) / 16);
      const D4 cc = project(c);
      const double ox = texelNdc * std::nearbyint(-(z * cc.x / cc.w) / texelNdc);
      const double oy = texelNdc * std::nearbyint(-(z * cc.y / cc.w) / texelNdc);
      clip.x = z * clip.x + ox * clip.w;
      clip.y = z * clip.y + oy * clip.w;
      *zoom = z;
    }
  }
  return clip;
}

// Compares where the matrix takes world points with the reference, after the divide.
template <class Ref>
void ExpectMaps(const Matrix4x4& m, const std::vector<Vector3>& points, Ref reference, double eps) {
  for (const Vector3& p : points) {
    const Vector4 a = m * Vector4{p.x, p.y, p.z, 1};
    const D4 e = reference(D(p));
    SCOPED_TRACE(testing::Message() << "point " << p.x << " " << p.y << " " << p.z);
    EXPECT_NEAR(a.x / a.w, e.x / e.w, eps);
    EXPECT_NEAR(a.y / a.w, e.y / e.w, eps);
    EXPECT_NEAR(a.z / a.w, e.z / e.w, eps);
  }
}

const std::vector<Vector3> kPoints = {
    {0, 0, 0}, {1.3f, 0.4f, -0.8f}, {-0.6f, 2.2f, 1.1f}, {0.2f, -1.7f, 3.5f}};

class ShowShadow : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    rigObject = SceneObject::Create("rig");
    rigObject->transform()->set_position({0.31f, 0.72f, -0.23f});
  }
  Ref<ShowLight> Light(ShowLight::LightKind kind) {
    auto object = SceneObject::Create("light");
    object->transform()->SetParent(rigObject->transform(), false);
    auto l = object->AddComponent<ShowLight>();
    l->Type = kind;
    l->CastShadow = true;
    return l;
  }
  // Added once its lights exist: in play mode it searches its children as it enables.
  Ref<ShowLightRig> Rig() {
    auto rig = rigObject->AddComponent<ShowLightRig>();
    rig->ShadowCenter = {0.13f, 1.07f, 0.41f};
    return rig;
  }
  Ref<SceneObject> rigObject;
};

TEST_F(ShowShadow, DirectionalShadowIsASnappedOrthoAroundTheSphere) {
  struct Case {
    const char* what;
    int resolution;  // 0: no panel
    float radius, depth;
    Vector3 euler;
    double texelNdc, r, d;
  };
  const Case cases[] = {
      {"panel 1024", 1024, 2, 20, {50, 30, 0}, 2.0 / 1024, 2, 20},
      {"no panel", 0, 2, 20, {50, 30, 0}, 2.0 / 1024, 2, 20},
      {"small maps snap to the 256 map they get", 100, 2, 20, {20, -70, 0}, 2.0 / 256, 2, 20},
      {"large maps to the 4096 one", 8192, 2, 20, {20, -70, 0}, 2.0 / 4096, 2, 20},
      {"radius 0 is 0.01, depth at least that",
       1024,
       0,
       0.001f,
       {50, 30, 0},
       2.0 / 1024,
       0.01,
       0.01},
      {"depth never below the radius", 1024, 3, 1, {50, 30, 0}, 2.0 / 1024, 3, 3},
      {"straight down: the up hint is +z", 1024, 2, 20, {90, 0, 0}, 2.0 / 1024, 2, 20},
  };
  auto sun = Light(ShowLight::LightKind::Directional);
  auto rig = Rig();
  Ref<ShowPostPanel> panel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.resolution == 0 && panel) panel->set_enabled(false);
    if (c.resolution != 0) {
      if (!panel) panel = SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
      panel->set_enabled(true);
      panel->ShadowResolution = c.resolution;
    }
    ASSERT_EQ(ShowPostPanel::Active() != nullptr, c.resolution != 0);
    sun->transform()->set_rotation(Quaternion::Euler(c.euler));
    rig->ShadowRadius = c.radius;
    rig->ShadowDepth = c.depth;
    rig->Apply(0);
    Matrix4x4 pv;
    float texel = 0;
    ASSERT_TRUE(rig->ShadowMatrix(pv, texel));
    EXPECT_FLOAT_EQ(texel, static_cast<float>(c.r));
    const D3 f = D(sun->transform()->forward());
    const D3 up = std::abs(f.y) > 0.99 ? D3{0, 0, 1} : D3{0, 1, 0};
    const D3 centre = D(rig->ShadowCenterWorld());
    ExpectMaps(
        pv, kPoints, [&](D3 p) { return OrthoClip(p, centre, f, up, c.r, c.d, c.texelNdc); },
        2e-5 / c.r);
  }
}

TEST_F(ShowShadow, TheOrthoMovesInWholeTexels) {
  Light(ShowLight::LightKind::Directional)->transform()->set_rotation(Quaternion::Euler(40, 25, 0));
  auto rig = Rig();
  auto panel = SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
  const float texelNdc = 2.0f / 1024;
  const float texel = texelNdc * rig->ShadowRadius;  // 0.00390625 world units
  EXPECT_FLOAT_EQ(texel, 0.00390625f);
  const Vector3 side = rig->transform()->position();
  const Vector3 probe{0.5f, 0.2f, 0.1f};
  Matrix4x4 pv;
  float t = 0;
  rig->Apply(0);
  rig->ShadowMatrix(pv, t);
  const Vector4 base = pv * Vector4{probe.x, probe.y, probe.z, 1};
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    rig->transform()->set_position(side + Vector3{0.3f * texel * static_cast<float>(i), 0, 0});
    rig->ShadowMatrix(pv, t);
    const Vector4 moved = pv * Vector4{probe.x, probe.y, probe.z, 1};
    const float steps = (moved.x - base.x) / texelNdc;
    EXPECT_NEAR(steps, std::nearbyint(steps), 0.02f);
    const float stepsY = (moved.y - base.y) / texelNdc;
    EXPECT_NEAR(stepsY, std::nearbyint(stepsY), 0.02f);
  }
}

TEST_F(ShowShadow, SpotShadowZoomsOntoTheSphereInSixteenthsOfAnOctave) {
  struct Case {
    const char* what;
    float angle, radius, range;
    Vector3 centre;  // in light space (the light is unrotated here)
    double fov, farPlane;
    bool fits;
  };
  const Case cases[] = {
      {"30 degrees, radius 2 at 10: K 1.34, zoom 2^(7/16)",
       30,
       2,
       30,
       {0.7f, -0.4f, 10},
       30,
       30,
       true},
      {"radius 5: K 0.536, the whole cone", 30, 5, 30, {0.7f, -0.4f, 10}, 30, 30, false},
      {"a centre behind the light gives no fit", 30, 2, 30, {0.7f, -0.4f, -10}, 30, 30, false},
      {"radius 0 disables the fit", 30, 0, 30, {0.7f, -0.4f, 10}, 30, 30, false},
      {"0.5 degrees is 1, and a short range 0.2", 0.5f, 0, 0.1f, {0, 0, 10}, 1, 0.2, false},
      {"180 degrees is 179", 180, 2, 30, {0.7f, -0.4f, 10}, 179, 30, true},
  };
  auto spot = Light(ShowLight::LightKind::Spot);
  auto rig = Rig();
  rigObject->transform()->set_position({0, 0, 0});
  spot->transform()->set_localPosition({0.2f, 0.1f, -0.3f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spot->SpotAngle = c.angle;
    spot->Range = c.range;
    rig->ShadowRadius = c.radius;
    rig->ShadowCenter = spot->transform()->localPosition() + c.centre;
    rig->Apply(0);
    Matrix4x4 pv;
    float texel = 0;
    ASSERT_TRUE(rig->ShadowMatrix(pv, texel));
    const engine::Transform& t = *spot->transform();
    const Spot s{D(t.position()), D(t.right()), D(t.up()), D(t.forward()), c.fov, 0.1, c.farPlane};
    double zoom = 0;
    const D3 centre = D(rig->ShadowCenterWorld());
    SpotClip(s, {0, 0, 0}, centre, c.radius, 2.0 / 1024, &zoom);
    EXPECT_EQ(zoom != 0, c.fits);
    const double m00 = (zoom != 0 ? zoom : 1) / std::tan(c.fov * M_PI / 360);
    EXPECT_NEAR(texel, -1.4142135 / m00, 1e-5 * std::abs(texel));
    if (c.fits && c.angle == 30) {
      EXPECT_NEAR(zoom, 1.354, 5e-4);
    }
    std::vector<Vector3> ahead;
    for (const Vector3& p : kPoints) ahead.push_back(t.position() + t.forward() * 5 + p * 0.5f);
    ExpectMaps(
        pv, ahead,
        [&](D3 p) {
          double z;
          return SpotClip(s, p, centre, c.radius, 2.0 / 1024, &z);
        },
        2e-4);
  }
}

TEST_F(ShowShadow, NoShadowFromAPointLightOrALightThatCastsNone) {
  auto light = Light(ShowLight::LightKind::Point);
  auto rig = Rig();
  Matrix4x4 pv = Matrix4x4::identity();
  float texel = 5;
  rig->Apply(0);
  EXPECT_FALSE(rig->ShadowMatrix(pv, texel));
  EXPECT_EQ(pv, Matrix4x4::zero());
  EXPECT_EQ(texel, 0);
  light->Type = ShowLight::LightKind::Spot;
  light->CastShadow = false;
  rig->Apply(0);
  EXPECT_FALSE(rig->ShadowMatrix(pv, texel));
}

TEST_F(ShowShadow, DynamicModeUsesTheDominantLight) {
  using DType = krodu::ShowDynamicLight::LightType;
  auto panel = SceneObject::Create("panel")->AddComponent<ShowPostPanel>();
  auto object = SceneObject::Create("dyn");
  object->transform()->SetParent(rigObject->transform(), false);
  object->transform()->set_rotation(Quaternion::Euler(35, -20, 0));
  object->transform()->set_position({1, 4, -2});
  auto light = object->AddComponent<krodu::ShowDynamicLight>();
  light->type = DType::Directional;
  light->shadow = krodu::ShowDynamicLight::ShadowType::RealTime;
  light->lightLayerMask = 1;
  auto rig = Rig();
  rig->Apply(0);
  Matrix4x4 pv;
  float texel = 0;
  ASSERT_TRUE(rig->ShadowMatrix(pv, texel));
  EXPECT_FLOAT_EQ(texel, 2);
  const D3 f = D(object->transform()->forward());
  const D3 centre = D(rigObject->transform()->TransformPoint(rig->ShadowCenter));
  ExpectMaps(
      pv, kPoints,
      [&](D3 p) {
        return OrthoClip(p, centre, f, {0, 1, 0}, 2, 20, 2.0 / 1024);
      },
      1e-5);

  // A spot: the cone whole from the light, its range as it is.
  light->type = DType::Spot;
  light->spotAngle = 50;
  light->range = 12;
  rig->Apply(0);
  ASSERT_TRUE(rig->ShadowMatrix(pv, texel));
  const engine::Transform& t = *object->transform();
  const Spot s{D(t.position()), D(t.right()), D(t.up()), D(t.forward()), 50, 0.1, 12};
  std::vector<Vector3> ahead;
  for (const Vector3& p : kPoints) ahead.push_back(t.position() + t.forward() * 5 + p * 0.5f);
  ExpectMaps(
      pv, ahead,
      [&](D3 p) {
        double z;
        return SpotClip(s, p, {0, 0, 0}, 0, 2.0 / 1024, &z);
      },
      2e-4);

  // Without the panel's shadow there is none.
  panel->ShadowEnable = false;
  rig->Apply(0);
  EXPECT_FALSE(rig->ShadowMatrix(pv, texel));
}

TEST_F(ShowShadow, NaNShadowSettingsGiveTheMatrixOfTheirFloors) {
  const float nan = std::nanf("");
  auto light = Light(ShowLight::LightKind::Directional);
  light->transform()->set_rotation(Quaternion::Euler(50, 30, 0));
  auto rig = Rig();
  auto matrix = [&] {
    rig->Apply(0);
    Matrix4x4 pv;
    float texel = 0;
    EXPECT_TRUE(rig->ShadowMatrix(pv, texel));
    return pv;
  };
  // A directional light: the radius and the depth at their floor of 0.01.
  rig->ShadowRadius = 0.01f;
  rig->ShadowDepth = 0.01f;
  const Matrix4x4 floors = matrix();
  rig->ShadowRadius = nan;
  rig->ShadowDepth = nan;
  EXPECT_EQ(matrix(), floors);

  // A spot light: the cone at 1 degree, the range at 0.2 (no fit without a radius).
  light->Type = ShowLight::LightKind::Spot;
  light->SpotAngle = 1;
  light->Range = 0.2f;
  rig->ShadowRadius = 0;
  const Matrix4x4 cone = matrix();
  light->SpotAngle = nan;
  light->Range = nan;
  EXPECT_EQ(matrix(), cone);
}

// --- the spot shadow map ---

class ShadowMap : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    depth_ = MakeShader("Hidden/Show/SpotShadowDepth", {""});
  }
  void TearDown() override {
    engine::Device::ResetCapabilities();
    FrameTest::TearDown();
  }
  Ref<engine::MeshRenderer> Caster(const std::string& name, int materials, int subMeshes = 0) {
    auto r = MakeRenderer(name, MaterialOf("Test/Lit"), 0);
    r->sharedMaterials.clear();
    for (int i = 0; i < materials; ++i) r->sharedMaterials.push_back(MaterialOf("Test/Lit"));
    if (subMeshes > 0) {
      auto mesh = std::make_shared<engine::Mesh>(name);
      mesh->set_subMeshCount(subMeshes);
      r->sceneObject()->AddComponent<engine::MeshFilter>()->sharedMesh = mesh;
    }
    return r;
  }
  // The shadow buffer's records of the last render.
  static std::vector<const engine::FrameRecord*> Shadow(CommandKind kind) {
    return Graphics::log().Select([kind](const engine::FrameRecord& r) {
      return r.buffer == "ShowPostPanel Shadow" && r.command.kind == kind;
    });
  }
  void Render() {
    Graphics::log().Clear();
    engine::ScriptableRenderContext context;
    panel_->RenderShadow(context);
  }
  static Matrix4x4 OrthoPV() {
    const Quaternion q = Quaternion::Euler(50, 30, 0);
    return Matrix4x4::Ortho(-2, 2, -2, 2, -20, 20) * Matrix4x4::Scale({1, 1, -1}) *
           Matrix4x4::TRS({0.4f, 1.2f, -0.3f}, q, {1, 1, 1}).inverse();
  }
  static Matrix4x4 PerspPV() {
    const Quaternion q = Quaternion::Euler(30, -40, 0);
    return Matrix4x4::Perspective(40, 1, 0.1f, 25) * Matrix4x4::Scale({1, 1, -1}) *
           Matrix4x4::TRS({2, 5, -6}, q, {1, 1, 1}).inverse();
  }
  static Vector4 V(const char* name) { return Shader::GetGlobalVector(Shader::PropertyToID(name)); }
  static float F(const char* name) { return Shader::GetGlobalFloat(Shader::PropertyToID(name)); }
  static Matrix4x4 MatrixEntry(const char* name, int i) {
    const engine::PropertyValue* v = Graphics::globals().sheet().Find(Shader::PropertyToID(name));
    Matrix4x4 m = Matrix4x4::zero();
    if (!v || v->array.size() < static_cast<std::size_t>(16 * (i + 1))) {
      ADD_FAILURE() << name << " has no entry " << i;
      return m;
    }
    for (int k = 0; k < 16; ++k) m[k] = std::bit_cast<float>(v->array[16 * i + k]);
    return m;
  }
  Ref<engine::Shader> depth_;
};

TEST_F(ShadowMap, DrawsEachCasterMaterialWithItsDepthCopy) {
  auto many = Caster("many", 33);         // only the first 31 have a mask bit
  auto masked = Caster("masked", 3, 2);   // mask 0b101; material 2 draws sub-mesh 1
  auto unmasked = Caster("unmasked", 2);  // past the masks' end: every material
  auto off = Caster("off", 1);
  off->shadowCastingMode = engine::ShadowCastingMode::Off;
  auto hidden = Caster("hidden", 1);
  hidden->set_enabled(false);
  unmasked->sharedMaterials[0]->EnableKeyword("_ALPHATEST_ON");
  panel_->ShadowCasters = {many, masked, off, hidden, unmasked};
  panel_->ShadowCasterMasks = {-1, 0b101};
  panel_->SetShadow(true, OrthoPV(), 2);
  Render();

  struct Draw {
    Ref<engine::Renderer> renderer;
    int subMesh;
  };
  std::vector<Draw> expected;
  for (int k = 0; k < 31; ++k) expected.push_back({many, 0});
  expected.push_back({masked, 0});
  expected.push_back({masked, 1});
  expected.push_back({unmasked, 0});
  expected.push_back({unmasked, 0});
  const auto draws = Shadow(CommandKind::DrawRenderer);
  ASSERT_EQ(draws.size(), expected.size());
  for (std::size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE(i);
    const engine::RenderCommand& d = draws[i]->command;
    EXPECT_EQ(d.renderer, expected[i].renderer);
    EXPECT_EQ(d.subMesh, expected[i].subMesh);
    EXPECT_EQ(d.pass, 0);
    EXPECT_EQ(d.material->shader(), depth_);
    EXPECT_EQ(d.material->IsKeywordEnabled("_ALPHATEST_ON"), i == draws.size() - 2);
  }
  EXPECT_NE(draws[draws.size() - 1]->command.material, draws[draws.size() - 2]->command.material);

  // The map: cleared depth only, named and not saved.
  const auto clears = Shadow(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_TRUE(clears[0]->command.clearDepth);
  EXPECT_FALSE(clears[0]->command.clearColor);
  const auto map = Shader::GetGlobalTexture(Shader::PropertyToID("g_CSMShadowTexture"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->name(), "ShowShadow");
  EXPECT_EQ(map->width(), 1024);

  // The copies are kept and refreshed: a caster's material that changes is seen.
  const Ref<engine::Material> copy = draws[31]->command.material;
  masked->sharedMaterials[0]->SetFloat("_Cutoff", 0.25f);
  Render();
  const auto again = Shadow(CommandKind::DrawRenderer);
  ASSERT_EQ(again.size(), expected.size());
  EXPECT_EQ(again[31]->command.material, copy);
  EXPECT_FLOAT_EQ(copy->GetFloat("_Cutoff"), 0.25f);
}

TEST_F(ShadowMap, TheMapSideIsClampedAndRemadeWhenItChanges) {
  panel_->ShadowCasters = {Caster("c", 1)};
  panel_->SetShadow(true, OrthoPV(), 2);
  const auto map = [] {
    return Shader::GetGlobalTexture(Shader::PropertyToID("g_CSMShadowTexture"));
  };
  for (auto [resolution, side] : {std::pair{100, 256}, {8192, 4096}, {512, 512}}) {
    SCOPED_TRACE(resolution);
    panel_->ShadowResolution = resolution;
    Render();
    ASSERT_TRUE(map());
    EXPECT_EQ(map()->width(), side);
    EXPECT_EQ(map()->height(), side);
    const float w = static_cast<float>(side);
    EXPECT_EQ(V("g_CSMShadowTexture_TexelSize"), (Vector4{1 / w, 1 / w, w, w}));
  }
  const auto kept = map();
  Render();
  EXPECT_EQ(map(), kept);
}

TEST_F(ShadowMap, GlobalsAndTheShadowMatrixForBothDepthConventions) {
  panel_->ShadowCasters = {Caster("c", 1)};
  for (const bool ortho : {true, false}) {
    for (const bool reversed : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << (ortho ? "ortho" : "perspective") << (reversed ? " reversed" : " forward"));
      engine::Device::caps().usesReversedZBuffer = reversed;
      const Matrix4x4 pv = ortho ? OrthoPV() : PerspPV();
      const float texel = ortho ? 2 : -1.4142135f * std::tan(20 * 0.017453292f);
      Shader::SetGlobalFloat(Shader::PropertyToID("g_ShadowNearClipPlane"), -7);
      panel_->SetShadow(true, pv, texel);
      Render();
      ASSERT_TRUE(panel_->ShadowActive());

      // The view and projection it renders with are a rigid view and what is left.
      const auto vp = Shadow(CommandKind::SetViewProjectionMatrices);
      ASSERT_EQ(vp.size(), 1u);
      const Matrix4x4& view = vp[0]->command.view;
      const Matrix4x4& proj = vp[0]->command.projection;
      EXPECT_TRUE(engine::ApproxEqual(proj * view, pv, 1e-5f));
      EXPECT_NEAR(view.determinant(), -1, 1e-5f);  // it looks down -z, as a camera's does
      Matrix4x4 rotation = view;
      rotation(0, 3) = rotation(1, 3) = rotation(2, 3) = 0;
      EXPECT_TRUE(
          engine::ApproxEqual(rotation * rotation.transpose(), Matrix4x4::identity(), 1e-5f));
      if (!ortho) {
        // The eye sits at the origin of the view.
        const Vector3 eye = view.MultiplyPoint3x4({2, 5, -6});
        EXPECT_NEAR(eye.magnitude(), 0, 1e-4f);
      }

      const double w = 1024;
      const double m00 = proj(0, 0), m11 = proj(1, 1);
      const double nearPlane = 0.1;
      const double a = ortho ? std::abs(1 / m00) / w : nearPlane * std::abs(1 / m11) / w;
      EXPECT_EQ(F("g_ShadowOrtho"), ortho ? 1 : 0);
      EXPECT_NEAR(F("g_ShadowNearClipPlane"), ortho ? -7 : nearPlane, 1e-5);
      if (ortho) {
        EXPECT_NEAR(a, 2 / w, 1e-9);
        EXPECT_NEAR(V("g_DepthBias").z, 0.1 * 2 / w, 1e-8);
        EXPECT_EQ(V("g_DepthBias").x, 1);
        EXPECT_EQ(V("g_DepthBias").y, 8);
      } else {
        EXPECT_EQ(V("g_DepthBias"), (Vector4{1, 8, 0.0005f, 0}));
      }
      EXPECT_NEAR(V("g_dxCamera").x, a, 1e-8);
      EXPECT_NEAR(V("g_dyCamera").y, -a, 1e-8);
      EXPECT_NEAR(V("g_CSMNormalBias").x, texel / w, 1e-8);
      EXPECT_EQ(V("g_CSMDistanceFade"), (Vector4{0, 0, 0, 0}));
      const auto uv = Shader::GetGlobalVectorArray(Shader::PropertyToID("g_CSMUvScaleOffset"));
      EXPECT_EQ(uv, (std::vector<Vector4>{
                        {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}));

      // S takes a world point to the map's clip space: x and y as the rig's matrix, the
      // depth the map holds there (0..1, the near plane at 1 on a reversed device).
      const Matrix4x4 s = MatrixEntry("g_CSMShadowMatrices", 0);
      EXPECT_EQ(MatrixEntry("g_CSMShadowMatrices", 1), s);
      EXPECT_EQ(MatrixEntry("g_CSMShadowMatrices", 2), Matrix4x4::zero());
      EXPECT_EQ(MatrixEntry("g_CSMShadowMatrices", 3), Matrix4x4::zero());
      const Vector3 inside = ortho ? Vector3{0.5f, 1.0f, 0.2f} : Vector3{2, 3, 3};
      for (const Vector3& p : {inside, inside + Vector3{0.3f, -0.2f, 0.4f}}) {
        double ref[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r)
          ref[r] = double{pv(r, 0)} * p.x + double{pv(r, 1)} * p.y + double{pv(r, 2)} * p.z +
                   double{pv(r, 3)};
        const double zNdc = ref[2] / ref[3];
        const Vector4 got = s * Vector4{p.x, p.y, p.z, 1};
        EXPECT_NEAR(got.x / got.w, ref[0] / ref[3], 1e-5);
        EXPECT_NEAR(got.y / got.w, ref[1] / ref[3], 1e-5);
        const double stored = reversed ? 0.5 - 0.5 * zNdc : 0.5 + 0.5 * zNdc;
        EXPECT_NEAR(got.z / got.w, stored, 1e-5);
        const Vector4 map = vp[0]->deviceProjection * (view * Vector4{p.x, p.y, p.z, 1});
        EXPECT_NEAR(map.z / map.w, stored, 1e-5);
      }
    }
  }
}

TEST_F(ShadowMap, NothingToRenderUnpublishesByTheFadeAlone) {
  struct Case {
    const char* what;
    bool enable, casters, valid, depthShader, nan;
  };
  const Case cases[] = {
      {"shadow off", false, true, true, true, false},
      {"no casters", true, false, true, true, false},
      {"no shadow handed over", true, true, false, true, false},
      {"a matrix that decomposes to NaN", true, true, true, true, true},
      {"no depth shader", true, true, true, false, false},
  };
  const auto caster = Caster("c", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel_->ShadowEnable = true;
    panel_->ShadowCasters = {caster};
    panel_->SetShadow(true, OrthoPV(), 2);
    Render();
    ASSERT_TRUE(panel_->ShadowActive());
    const Vector4 bias = V("g_DepthBias");

    panel_->ShadowEnable = c.enable;
    if (!c.casters) panel_->ShadowCasters.clear();
    Matrix4x4 pv = OrthoPV();
    if (c.nan) pv(0, 0) = std::nanf("");
    panel_->SetShadow(c.valid, pv, 2);
    if (!c.depthShader) {
      engine::Shader::Unregister("Hidden/Show/SpotShadowDepth");
      krodu::ShowShaders::Forget();
    }
    Render();
    EXPECT_FALSE(panel_->ShadowActive());
    EXPECT_EQ(V("g_CSMDistanceFade"), (Vector4{0, 1, 0, 0}));
    EXPECT_EQ(V("g_DepthBias"), bias);  // the rest keep their last values
    EXPECT_TRUE(Shadow(CommandKind::DrawRenderer).empty());
  }
}

TEST_F(ShadowMap, TheShowPostRendersItForEveryServedCamera) {
  panel_->ShadowCasters = {Caster("c", 1)};
  panel_->SetShadow(true, OrthoPV(), 2);
  Frame();
  const auto clears = Shadow(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->camera, showCamera_);
  EXPECT_TRUE(panel_->ShadowActive());
}

}  // namespace
