// The editor aids: renderer bound boxes drawn as gizmos for the selected object, and the
// vertex-paint arithmetic applied to a mesh's colours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/gizmos.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"
#include "support/player_fixture.h"
#include "toolkit/draw_renderer_bounds.h"
#include "toolkit/svtx_painter.h"

namespace {

using engine::Bounds;
using engine::Color;
using engine::GizmoDraw;
using engine::Gizmos;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using krodu::DrawRendererBounds;
using krodu::PaintType;
using krodu::SVTXPainterUtils;

void ExpectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

void ExpectBox(const GizmoDraw& d, const Vector3& center, const Vector3& size, const Color& color,
               const engine::Matrix4x4& matrix) {
  EXPECT_EQ(d.kind, engine::GizmoKind::WireCube);
  ExpectNear(d.a, center);
  ExpectNear(d.b, size);
  EXPECT_EQ(d.color, color);
  EXPECT_EQ(d.matrix, matrix);
}

class Bounded : public testing_support::PlayerTest {
 protected:
  static Ref<SceneObject> Object(const std::string& name, const Vector3& position,
                                 engine::Transform* parent = nullptr) {
    auto o = SceneObject::Create(name);
    if (parent) o->transform()->SetParent(parent, false);
    o->transform()->set_localPosition(position);
    return o;
  }
  template <class R>
  static Ref<R> WithBounds(const Ref<SceneObject>& o, const Vector3& center, const Vector3& size) {
    auto r = o->GetComponent<R>();  // a particle system brings its renderer along
    if (!r) r = o->AddComponent<R>();
    r->set_localBounds(Bounds(center, size));
    return r;
  }
};

TEST_F(Bounded, WorldBoxesByKindAroundTheObjectAndListedRootsOnce) {
  auto fx = Object("fx", {10, 0, 0});
  auto bounds = fx->AddComponent<DrawRendererBounds>();
  bounds->local = false;
  auto mesh = Object("mesh", {1, 0, 0}, fx->transform());
  WithBounds<engine::MeshRenderer>(mesh, {0, 0, 0}, {2, 2, 2});
  auto sparks = Object("sparks", {0, -20, 0}, fx->transform());
  sparks->AddComponent<engine::ParticleSystem>();
  WithBounds<engine::ParticleSystemRenderer>(sparks, {0, 0, 0}, {4, 4, 4});
  auto body = Object("body", {0, 5, 0});
  WithBounds<engine::SkinnedMeshRenderer>(body, {0, 0, 0}, {1, 1, 1});
  auto gone = Object("gone", {0, 0, 0});
  // The child is measured with the object already; the destroyed entry is skipped.
  bounds->renderers = {engine::RefOf(mesh->transform()), engine::RefOf(body->transform()),
                       engine::RefOf(gone->transform())};
  engine::Object::DestroyImmediate(gone);

  const auto identity = engine::Matrix4x4::identity();
  Gizmos::DrawSelected(*fx);
  ASSERT_EQ(bounds->transforms.size(), 2u);
  EXPECT_EQ(bounds->transforms[1].get(), body->transform());
  auto drawn = Gizmos::drawn();
  ASSERT_EQ(drawn.size(), 3u);
  ExpectBox(drawn[0], {11, 0, 0}, {2, 2, 2}, DrawRendererBounds::kMeshColor, identity);
  ExpectBox(drawn[1], {0, 5, 0}, {1, 1, 1}, DrawRendererBounds::kSkinnedColor, identity);
  // From (-0.5, -1, -1) to (12, 5.5, 1), enlarged by 2.5 percent.
  ExpectBox(drawn[2], {5.75f, 2.25f, 0}, Vector3{12.5f, 6.5f, 2} * 1.025f,
            DrawRendererBounds::kEnclosingColor, identity);

  // Particles count only when asked for; the next pass starts from an empty list.
  bounds->enableParticle = true;
  Gizmos::DrawSelected(*fx);
  drawn = Gizmos::drawn();
  ASSERT_EQ(drawn.size(), 4u);
  ExpectBox(drawn[1], {10, -20, 0}, {4, 4, 4}, DrawRendererBounds::kParticleColor, identity);
  ExpectNear(drawn[3].a, {5.75f, -8.25f, 0});

  // Inactive objects are not measured; a disabled component draws nothing.
  body->SetActive(false);
  Gizmos::DrawSelected(*fx);
  EXPECT_EQ(Gizmos::drawn().size(), 3u);
  bounds->set_enabled(false);
  Gizmos::DrawSelected(*fx);
  EXPECT_TRUE(Gizmos::drawn().empty());
}

TEST_F(Bounded, LocalBoxesAreCarriedIntoTheObjectsSpaceThroughTheRootBone) {
  auto fx = Object("fx", {10, 0, 0});
  fx->transform()->set_localScale({2, 2, 2});
  auto bounds = fx->AddComponent<DrawRendererBounds>();
  auto mesh = Object("mesh", {1, 0, 0}, fx->transform());
  WithBounds<engine::MeshRenderer>(mesh, {0, 0, 0}, {2, 2, 2});
  auto body = Object("body", {0, 0, 0});
  auto bone = Object("bone", {4, 0, 0}, body->transform());
  bone->transform()->set_localScale({2, 2, 2});
  auto skinned = WithBounds<engine::SkinnedMeshRenderer>(body, {1, 0, 0}, {2, 2, 2});
  skinned->rootBone = engine::RefOf(bone->transform());
  bounds->renderers = {engine::RefOf(body->transform())};

  Gizmos::DrawSelected(*fx);
  const auto space = fx->transform()->localToWorldMatrix();
  auto drawn = Gizmos::drawn();
  ASSERT_EQ(drawn.size(), 4u);
  // The object's own mesh: a child one unit along, of the same size in its space.
  ExpectBox(drawn[0], {1, 0, 0}, {2, 2, 2}, DrawRendererBounds::kMeshColor, space);
  // The skinned box scaled by renderer over bone scale (1 / 2) in the bone's space...
  ExpectBox(drawn[1], {0.5f, 0, 0}, {1, 1, 1}, DrawRendererBounds::kRootBoneColor,
            bone->transform()->localToWorldMatrix());
  // ...which sits at world x 5 with size 2: in the object's space x -2.5, size 1.
  ExpectBox(drawn[2], {-2.5f, 0, 0}, {1, 1, 1}, DrawRendererBounds::kSkinnedColor, space);
  // The enclosing box spans -3..2 along x.
  ExpectBox(drawn[3], {-0.5f, 0, 0}, Vector3{5, 2, 2} * 1.025f, DrawRendererBounds::kEnclosingColor,
            space);
}

TEST_F(Bounded, NothingToMeasureDrawsNoEnclosingBox) {
  auto fx = Object("fx", {0, 0, 0});
  fx->AddComponent<DrawRendererBounds>();
  Gizmos::DrawSelected(*fx);
  EXPECT_TRUE(Gizmos::drawn().empty());
}

// --- vertex paint ---

TEST(VertexPaint, FalloffAndLerps) {
  struct Falloff {
    float distance, radius, expected;
  };
  for (const Falloff& f :
       {Falloff{0, 2, 1}, Falloff{1, 2, 0.5f}, Falloff{2, 2, 0}, Falloff{3, 2, 0}})
    EXPECT_FLOAT_EQ(SVTXPainterUtils::LinearFalloff(f.distance, f.radius), f.expected)
        << f.distance;

  const Color a{0.2f, 0.4f, 0.6f, 1}, b{1, 0, 0.5f, 0};
  EXPECT_EQ(SVTXPainterUtils::VTXColorLerp(a, b, 1.5f), b);
  EXPECT_EQ(SVTXPainterUtils::VTXColorLerp(a, b, -0.5f), a);
  const Color quarter = SVTXPainterUtils::VTXColorLerp(a, b, 0.25f);
  EXPECT_FLOAT_EQ(quarter.r, 0.4f);
  EXPECT_FLOAT_EQ(quarter.g, 0.3f);
  EXPECT_FLOAT_EQ(quarter.a, 0.75f);

  struct OneChannel {
    PaintType channel;
    float intensity, value;
    Color expected;
  };
  const Color grey{0.2f, 0.2f, 0.2f, 1};
  for (const OneChannel& c : {OneChannel{PaintType::G, 1, 0.5f, {0.2f, 0.6f, 0.2f, 1}},
                              OneChannel{PaintType::R, 0.9f, 2, {0.9f, 0.2f, 0.2f, 1}},
                              OneChannel{PaintType::B, 0.9f, -1, grey},
                              OneChannel{PaintType::A, 0, 1, {0.2f, 0.2f, 0.2f, 0}},
                              OneChannel{PaintType::All, 1, 0.5f, {0, 1, 1, 1}},
                              OneChannel{PaintType::Smooth, 1, 0.5f, {0, 1, 1, 1}}}) {
    const Color got = SVTXPainterUtils::VTXOneChannelLerp(grey, c.intensity, c.value, c.channel);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], c.expected[i], 1e-6f)
          << "channel " << static_cast<int>(c.channel) << " [" << i << "]";
  }
}

TEST(VertexPaint, FileNamesLoseTheCharactersFilesCannotHold) {
  EXPECT_EQ(SVTXPainterUtils::SanitizeForFileName("a:b?c"), "a_b_c");
  EXPECT_EQ(SVTXPainterUtils::SanitizeForFileName("x/y*z<w>|\"q"), "x_y_z_w___q");
  EXPECT_EQ(SVTXPainterUtils::SanitizeForFileName("plain name.asset"), "plain name.asset");
}

class Painting : public testing_support::PlayerTest {};

TEST_F(Painting, GetMeshNeedsExactlyOneMeshSource) {
  auto filterMesh = std::make_shared<engine::Mesh>("filter");
  auto skinMesh = std::make_shared<engine::Mesh>("skin");
  auto filtered = SceneObject::Create("filtered");
  filtered->AddComponent<engine::MeshFilter>()->sharedMesh = filterMesh;
  auto skinned = SceneObject::Create("skinned");
  skinned->AddComponent<engine::SkinnedMeshRenderer>()->sharedMesh = skinMesh;
  auto both = SceneObject::Create("both");
  both->AddComponent<engine::MeshFilter>()->sharedMesh = filterMesh;
  both->AddComponent<engine::SkinnedMeshRenderer>()->sharedMesh = skinMesh;
  auto neither = SceneObject::Create("neither");
  auto gone = SceneObject::Create("gone");
  gone->AddComponent<engine::MeshFilter>()->sharedMesh = filterMesh;
  engine::Object::DestroyImmediate(gone);

  EXPECT_EQ(SVTXPainterUtils::GetMesh(filtered), filterMesh);
  EXPECT_EQ(SVTXPainterUtils::GetMesh(skinned), skinMesh);
  EXPECT_EQ(SVTXPainterUtils::GetMesh(both), nullptr);
  EXPECT_EQ(SVTXPainterUtils::GetMesh(neither), nullptr);
  EXPECT_EQ(SVTXPainterUtils::GetMesh(gone), nullptr);
  EXPECT_EQ(SVTXPainterUtils::GetMesh(nullptr), nullptr);
}

TEST_F(Painting, AStrokeFadesOneChannelAcrossTheBrushAndKeepsTheOldColours) {
  auto mesh = std::make_shared<engine::Mesh>("quad");
  mesh->set_vertices({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}});
  mesh->set_colors(std::vector<Color>(4, Color{0.5f, 0.5f, 0.5f, 1}));
  auto object = SceneObject::Create("painted");
  object->AddComponent<engine::MeshFilter>()->sharedMesh = mesh;
  auto data = object->AddComponent<krodu::SVTXObject>();
  EXPECT_FLOAT_EQ(data->CubeLength, 0.1f);

  // A red stroke of full intensity at the origin with a brush of radius 2.
  data->curMesh = SVTXPainterUtils::GetMesh(object);
  ASSERT_EQ(data->curMesh, mesh);
  data->oldColor = mesh->colors();
  std::vector<Color> colors = mesh->colors();
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const float falloff = SVTXPainterUtils::LinearFalloff(mesh->vertices()[i].magnitude(), 2);
    colors[i] = SVTXPainterUtils::VTXOneChannelLerp(colors[i], 1, falloff, PaintType::R);
  }
  mesh->set_colors(colors);

  const std::vector<float> reds = {1, 0.75f, 0.5f, 0.5f};
  for (std::size_t i = 0; i < reds.size(); ++i) {
    EXPECT_FLOAT_EQ(mesh->colors()[i].r, reds[i]) << i;
    EXPECT_FLOAT_EQ(mesh->colors()[i].g, 0.5f) << i;
  }
  EXPECT_EQ(data->oldColor, std::vector<Color>(4, Color{0.5f, 0.5f, 0.5f, 1}));
}

}  // namespace
