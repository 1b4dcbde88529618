// Meshes (streams, texture-coordinate channels, sub-meshes, readability, copies, the bundle
// form), the renderer kinds' bounds, the skinned bake and the particle buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/assets/asset_bundle.h"
#include "engine/assets/bundle_file.h"
#include "engine/assets/value.h"
#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"
#include "support/player_fixture.h"

namespace {

using engine::BoneWeight;
using engine::Bounds;
using engine::Matrix4x4;
using engine::Mesh;
using engine::MeshTopology;
using engine::ParticleSystem;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::SubMeshDescriptor;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;
using engine::VertexAttribute;
using engine::assets::Value;
using Particle = engine::ParticleSystem::Particle;

constexpr float kEps = 1e-4f;

void ExpectNear(const Vector3& got, const Vector3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, kEps) << what;
  EXPECT_NEAR(got.y, want.y, kEps) << what;
  EXPECT_NEAR(got.z, want.z, kEps) << what;
}

void ExpectBounds(const Bounds& got, const Vector3& min, const Vector3& max, const char* what) {
  ExpectNear(got.min(), min, what);
  ExpectNear(got.max(), max, what);
}

// Two quads side by side: vertices 0..3 on x 0..1, 4..7 on x 2..3.
Ref<Mesh> TwoQuads() {
  auto mesh = std::make_shared<Mesh>("quads");
  mesh->set_vertices(
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 1}, {2, 1, 1}});
  mesh->set_subMeshCount(2);
  const std::vector<int32_t> quad = {0, 1, 2, 0, 2, 3};
  mesh->SetTriangles(quad, 0);
  mesh->SetTriangles(quad, 1, true, 4);
  return mesh;
}

Value Record(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::Map();
  for (const auto& [k, x] : members) v.Set(k, x);
  return v;
}

class MeshTest : public testing_support::PlayerTest {};

TEST_F(MeshTest, UvChannelsKeepTheirDimensionAndReadAsAnyOther) {
  Mesh mesh;
  mesh.set_vertices({{0, 0, 0}, {1, 0, 0}});
  const std::vector<Vector3> three = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
  mesh.SetUVs(0, three);
  mesh.SetUVs(2, std::vector<Vector4>{{1, 2, 3, 4}, {5, 6, 7, 8}});
  EXPECT_EQ(mesh.GetVertexAttributeDimension(VertexAttribute::TexCoord0), 3);
  EXPECT_EQ(mesh.GetVertexAttributeDimension(VertexAttribute::TexCoord2), 4);
  EXPECT_FALSE(mesh.HasVertexAttribute(VertexAttribute::TexCoord1));
  EXPECT_EQ(mesh.GetVertexAttributeDimension(Mesh::TexCoordAttribute(1)), 0);

  std::vector<Vector2> two;
  mesh.GetUVs(0, two);
  EXPECT_EQ(two, (std::vector<Vector2>{{0.1f, 0.2f}, {0.4f, 0.5f}}));
  EXPECT_EQ(mesh.uv(), two);
  std::vector<Vector4> four;
  mesh.GetUVs(0, four);
  EXPECT_EQ(four, (std::vector<Vector4>{{0.1f, 0.2f, 0.3f, 0}, {0.4f, 0.5f, 0.6f, 0}}));
  std::vector<Vector3> absent{{9, 9, 9}};
  mesh.GetUVs(1, absent);
  EXPECT_TRUE(absent.empty());

  // Rewriting a channel with fewer components zeroes the ones it no longer has.
  mesh.SetUVs(2, std::vector<Vector2>{{1, 2}, {3, 4}});
  mesh.GetUVs(2, four);
  EXPECT_EQ(four[1], (Vector4{3, 4, 0, 0}));
  EXPECT_EQ(mesh.GetVertexAttributeDimension(VertexAttribute::TexCoord2), 2);
  // More vertices pad the channels; an empty list removes one.
  mesh.set_vertices({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  mesh.GetUVs(0, four);
  EXPECT_EQ(four.size(), 3u);
  EXPECT_EQ(four[2], Vector4{});
  mesh.SetUVs(2, std::vector<Vector2>{});
  EXPECT_FALSE(mesh.HasVertexAttribute(VertexAttribute::TexCoord2));

  EXPECT_THROW(mesh.SetUVs(1, std::vector<Vector2>{{0, 0}}), engine::Exception);
  EXPECT_THROW(mesh.SetUVs(8, std::vector<Vector2>{}), engine::Exception);
  EXPECT_THROW(mesh.set_normals({{0, 1, 0}}), engine::Exception);
}

TEST_F(MeshTest, SubMeshesAreRangesOfOneIndexBufferWithTheirBaseVertex) {
  auto mesh = TwoQuads();
  ASSERT_EQ(mesh->subMeshCount(), 2);
  EXPECT_EQ(mesh->GetIndexStart(1), 6u);
  EXPECT_EQ(mesh->GetIndexCount(1), 6u);
  EXPECT_EQ(mesh->GetBaseVertex(1), 4);
  EXPECT_EQ(mesh->GetTriangles(1), (std::vector<int32_t>{4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(mesh->GetTriangles(1, false), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  ExpectBounds(mesh->GetSubMesh(1).bounds, {2, 0, 0}, {3, 1, 1}, "sub-mesh 1");
  ExpectBounds(mesh->bounds(), {0, 0, 0}, {3, 1, 1}, "whole mesh");

  // Growing sub-mesh 0 moves sub-mesh 1 along the buffer; its own indices stay.
  mesh->SetTriangles(std::vector<int32_t>{0, 1, 2, 0, 2, 3, 1, 2, 3}, 0);
  EXPECT_EQ(mesh->GetIndexStart(1), 9u);
  EXPECT_EQ(mesh->GetTriangles(1), (std::vector<int32_t>{4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(mesh->triangles().size(), 15u);

  // A lines sub-mesh over the buffer as given: indices, but no triangles.
  mesh->SetIndexBufferData(std::vector<int32_t>{0, 1, 1, 2, 0, 1, 2});
  mesh->SetSubMeshes(std::vector<SubMeshDescriptor>{
      {.indexStart = 0, .indexCount = 4, .baseVertex = 0, .topology = MeshTopology::Lines},
      {.indexStart = 4, .indexCount = 3, .baseVertex = 5}});
  EXPECT_EQ(mesh->GetIndices(0), (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_TRUE(mesh->GetTriangles(0).empty());
  EXPECT_EQ(mesh->GetTriangles(1), (std::vector<int32_t>{5, 6, 7}));
  ExpectBounds(mesh->GetSubMesh(1).bounds, {2, 0, 0}, {3, 1, 1}, "from the base vertex");

  struct Bad {
    const char* what;
    std::function<void(Mesh&)> call;
  };
  const Bad bad[] = {
      {"past the vertices with the base vertex",
       [](Mesh& m) {
         m.SetTriangles(std::vector<int32_t>{0, 1, 4}, 0, true, 4);
       }},
      {"not whole triangles",
       [](Mesh& m) {
         m.SetTriangles(std::vector<int32_t>{0, 1}, 0);
       }},
      {"no such sub-mesh", [](Mesh& m) { m.GetIndices(2); }},
      {"a range past the buffer",
       [](Mesh& m) { m.SetSubMesh(0, {.indexStart = 5, .indexCount = 3}); }},
      {"fewer vertices than the indices use",
       [](Mesh& m) {
         m.set_vertices({{0, 0, 0}});
       }},
  };
  for (const Bad& b : bad) EXPECT_THROW(b.call(*mesh), engine::Exception) << b.what;
  EXPECT_EQ(mesh->vertexCount(), 8);
}

TEST_F(MeshTest, AnUploadedUnreadableMeshRefusesCpuAccessButStillCopies) {
  auto mesh = TwoQuads();
  mesh->SetUVs(0, std::vector<Vector2>(8));
  mesh->UploadMeshData(false);
  EXPECT_TRUE(mesh->isReadable());
  mesh->UploadMeshData(true);
  EXPECT_FALSE(mesh->isReadable());

  const std::pair<const char*, std::function<void()>> access[] = {
      {"vertices", [&] { (void)mesh->vertices(); }},
      {"normals", [&] { (void)mesh->normals(); }},
      {"uv", [&] { (void)mesh->uv(); }},
      {"triangles", [&] { (void)mesh->GetTriangles(0); }},
      {"indices", [&] { (void)mesh->GetIndices(1); }},
      {"writes", [&] { mesh->set_vertices({}); }},
      {"bounds from the vertices", [&] { mesh->RecalculateBounds(); }},
  };
  for (const auto& [what, call] : access) {
    try {
      call();
      ADD_FAILURE() << what << " was allowed";
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("not readable"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("'quads'"), std::string::npos) << e.what();
    }
  }
  // What the device keeps describing stays available, and copies take the data along.
  EXPECT_EQ(mesh->vertexCount(), 8);
  EXPECT_EQ(mesh->GetIndexStart(1), 6u);
  EXPECT_TRUE(mesh->HasVertexAttribute(VertexAttribute::TexCoord0));
  ExpectBounds(mesh->bounds(), {0, 0, 0}, {3, 1, 1}, "kept bounds");
  auto copy = mesh->Copy();
  EXPECT_FALSE(copy->isReadable());
  EXPECT_EQ(copy->GetBaseVertex(1), 4);
  EXPECT_THROW((void)copy->vertices(), engine::Exception);
}

TEST_F(MeshTest, ACopyHoldsEverythingAndIsIndependent) {
  auto mesh = TwoQuads();
  mesh->set_normals(std::vector<Vector3>(8, {0, 0, -1}));
  mesh->set_tangents(std::vector<Vector4>(8, {1, 0, 0, -1}));
  mesh->set_colors(std::vector<engine::Color>(8, engine::Color::red()));
  mesh->SetUVs(3, std::vector<Vector3>(8, {1, 2, 3}));
  mesh->set_boneWeights(std::vector<BoneWeight>(8, {.weight0 = 1}));
  mesh->set_bindposes({Matrix4x4::Translate({1, 2, 3})});
  mesh->set_bounds(Bounds({5, 5, 5}, {1, 1, 1}));

  auto copy = mesh->Copy();
  EXPECT_EQ(copy->name(), "quads");
  EXPECT_NE(copy->GetInstanceID(), mesh->GetInstanceID());
  EXPECT_EQ(copy->vertices(), mesh->vertices());
  EXPECT_EQ(copy->normals(), mesh->normals());
  EXPECT_EQ(copy->tangents(), mesh->tangents());
  EXPECT_EQ(copy->colors(), mesh->colors());
  std::vector<Vector3> uv3;
  copy->GetUVs(3, uv3);
  EXPECT_EQ(uv3, std::vector<Vector3>(8, {1, 2, 3}));
  EXPECT_EQ(copy->GetVertexAttributeDimension(VertexAttribute::TexCoord3), 3);
  EXPECT_EQ(copy->boneWeights().size(), 8u);
  EXPECT_EQ(copy->bindposes(), mesh->bindposes());
  EXPECT_EQ(copy->GetTriangles(1), mesh->GetTriangles(1));
  EXPECT_EQ(copy->bounds(), mesh->bounds());

  mesh->set_vertices(std::vector<Vector3>(8, {9, 9, 9}));
  mesh->SetTriangles(std::vector<int32_t>{0, 1, 2}, 1);
  mesh->SetUVs(3, std::vector<Vector3>{});
  EXPECT_EQ(copy->vertices()[5], (Vector3{3, 0, 0}));
  EXPECT_EQ(copy->GetIndexCount(1), 6u);
  EXPECT_TRUE(copy->HasVertexAttribute(VertexAttribute::TexCoord3));
}

TEST_F(MeshTest, BundleMeshesCarrySubMeshesAndUvChannels) {
  engine::assets::BundleWriter w("meshes");
  const Value quadVertices =
      Value::Array{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0};
  w.Add("Assets/fish.mesh",
        Value::Array{Record(
            {{"kind", "mesh"},
             {"vertices", quadVertices},
             {"uv",
              Value::Array{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}},
             {"uv2", Value::Array{0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1}},
             {"uvDimensions", Record({{"uv", 3}})},
             {"triangles", Value::Array{0, 1, 2, 0, 2, 3}},
             {"subMeshes",
              Value::Array{Record({{"indexCount", 6}}),
                           Record({{"indexStart", 0}, {"indexCount", 6}, {"baseVertex", 4}})}}})});
  w.Add("Assets/legacy.mesh",
        Value::Array{Record({{"kind", "mesh"},
                             {"vertices", Value::Array{0, 0, 0, 1, 0, 0, 0, 1, 0}},
                             {"uv", Value::Array{0, 0, 1, 0, 0, 1}},
                             {"triangles", Value::Array{0, 1, 2}},
                             {"readable", false}})});
  // The second sub-mesh reaches vertex 3 + 2 of three.
  w.Add("Assets/bad.mesh",
        Value::Array{
            Record({{"kind", "mesh"},
                    {"vertices", Value::Array{0, 0, 0, 1, 0, 0, 0, 1, 0}},
                    {"triangles", Value::Array{0, 1, 2}},
                    {"subMeshes", Value::Array{Record({{"indexCount", 3}}),
                                               Record({{"indexCount", 3}, {"baseVertex", 1}})}}})});
  w.Add("Assets/dims.mesh", Value::Array{Record({{"kind", "mesh"},
                                                 {"vertices", Value::Array{0, 0, 0}},
                                                 {"uvDimensions", Record({{"uv8", 2}})}})});
  auto bundle = engine::AssetBundle::LoadFromMemory(w.Finish());
  ASSERT_TRUE(bundle);

  auto fish = bundle->LoadAsset<Mesh>("Assets/fish.mesh");
  ASSERT_TRUE(fish);
  EXPECT_EQ(fish->name(), "fish");
  EXPECT_EQ(fish->GetVertexAttributeDimension(VertexAttribute::TexCoord0), 3);
  EXPECT_EQ(fish->GetVertexAttributeDimension(VertexAttribute::TexCoord1), 0);
  EXPECT_EQ(fish->GetVertexAttributeDimension(VertexAttribute::TexCoord2), 2);
  std::vector<Vector3> uv0;
  fish->GetUVs(0, uv0);
  EXPECT_EQ(uv0[6], (Vector3{1, 1, 1}));
  ASSERT_EQ(fish->subMeshCount(), 2);
  EXPECT_EQ(fish->GetTriangles(1), (std::vector<int32_t>{4, 5, 6, 4, 6, 7}));
  ExpectBounds(fish->GetSubMesh(1).bounds, {2, 0, 0}, {3, 1, 0}, "decoded sub-mesh");

  auto legacy = bundle->LoadAsset<Mesh>("Assets/legacy.mesh");
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->isReadable());
  EXPECT_EQ(legacy->subMeshCount(), 1);
  EXPECT_EQ(legacy->GetIndexCount(0), 3u);
  EXPECT_TRUE(legacy->HasVertexAttribute(VertexAttribute::TexCoord0));

  EXPECT_FALSE(bundle->LoadAsset<Mesh>("Assets/bad.mesh"));
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Warning, "(vertex 3) is out of its 3 vertices"));
  EXPECT_FALSE(bundle->LoadAsset<Mesh>("Assets/dims.mesh"));
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Warning, "uvDimensions: uv8"));
}

TEST_F(MeshTest, RendererBoundsAreTheirLocalBoxCarriedIntoTheWorld) {
  auto object = SceneObject::Create("box");
  auto filter = object->AddComponent<engine::MeshFilter>();
  auto renderer = object->AddComponent<engine::MeshRenderer>();
  auto mesh = std::make_shared<Mesh>("box");
  mesh->set_vertices({{0, -1, -1}, {2, 1, 1}});  // x 0..2, y and z -1..1
  filter->sharedMesh = mesh;

  // Scale x by 2 (x 0..4), then turn 45 degrees about z: the corners spread to
  // (x - y) / sqrt 2 and (x + y) / sqrt 2, from -1 to 5 over sqrt 2 on both axes.
  auto* t = object->transform();
  t->set_localPosition({10, 0, 0});
  t->set_localScale({2, 1, 1});
  t->set_localRotation(Quaternion::Euler(0, 0, 45));
  const float r = std::sqrt(0.5f);
  ExpectBounds(renderer->bounds(), {10 - r, -r, -1}, {10 + 5 * r, 5 * r, 1}, "rotated and scaled");
  // A parent's scale counts as well.
  auto parent = SceneObject::Create("parent");
  parent->transform()->set_localScale({1, 1, 3});
  t->SetParent(parent->transform(), false);
  ExpectBounds(renderer->bounds(), {10 - r, -r, -3}, {10 + 5 * r, 5 * r, 3}, "under a parent");

  // Set local bounds replace the mesh's until reset.
  renderer->set_localBounds(Bounds({0, 0, 0}, {0, 0, 2}));
  ExpectBounds(renderer->bounds(), {10, 0, -3}, {10, 0, 3}, "set local bounds");
  renderer->ResetLocalBounds();
  EXPECT_EQ(renderer->localBounds(), mesh->bounds());

  // The holder's own mesh is a copy made once; the shared one is left alone.
  auto own = filter->mesh();
  EXPECT_NE(own, mesh);
  EXPECT_EQ(own->name(), "box Instance");
  EXPECT_EQ(filter->mesh(), own);
  EXPECT_EQ(filter->sharedMesh, own);
  own->set_vertices({{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(mesh->vertices()[1], (Vector3{2, 1, 1}));

  // The renderer follows its object's holder: one added after it, and none once removed.
  auto later = SceneObject::Create("later");
  auto late = later->AddComponent<engine::MeshRenderer>();
  EXPECT_EQ(late->localBounds(), Bounds{});
  auto lateFilter = later->AddComponent<engine::MeshFilter>();
  lateFilter->sharedMesh = mesh;
  EXPECT_EQ(late->localBounds(), mesh->bounds());
  engine::Object::DestroyImmediate(lateFilter);
  EXPECT_EQ(late->localBounds(), Bounds{});

  // A sprite: its rectangle in world units around its pivot.
  auto sprite = SceneObject::Create("sprite");
  sprite->transform()->set_localPosition({0, 0, 4});
  auto sr = sprite->AddComponent<engine::SpriteRenderer>();
  sr->sprite = std::make_shared<engine::Sprite>(nullptr, engine::Rect{0, 0, 200, 100},
                                                Vector2{0, 0}, 100.0f);
  ExpectBounds(sr->bounds(), {0, 0, 4}, {2, 1, 4}, "sprite");

  // A trail: around its world points, half its width on each side.
  auto trail = sprite->AddComponent<engine::TrailRenderer>();
  ExpectBounds(trail->bounds(), {0, 0, 4}, {0, 0, 4}, "trail without points");
  trail->widthMultiplier = 0.5f;
  trail->AddPosition({1, 1, 1});
  trail->AddPosition({3, 1, 1});
  ExpectBounds(trail->bounds(), {0.75f, 0.75f, 0.75f}, {3.25f, 1.25f, 1.25f}, "trail");
  trail->Clear();
  EXPECT_EQ(trail->positionCount(), 0);
}

class SkinnedBake : public MeshTest {
 protected:
  // Bound with the renderer at the origin, bone A at the origin and bone B at (1, 0, 0),
  // then posed: A moved up by 2, B turned half round y; the renderer at (0, 0, 5),
  // scaled 2.
  void SetUp() override {
    MeshTest::SetUp();
    auto object = SceneObject::Create("fish");
    object->transform()->set_localPosition({0, 0, 5});
    object->transform()->set_localScale({2, 2, 2});
    renderer_ = object->AddComponent<engine::SkinnedMeshRenderer>();
    auto a = SceneObject::Create("boneA"), b = SceneObject::Create("boneB");
    a->transform()->set_localPosition({0, 2, 0});
    b->transform()->set_localPosition({1, 0, 0});
    b->transform()->set_localRotation(Quaternion::Euler(0, 180, 0));
    renderer_->bones = {engine::RefOf(a->transform()), engine::RefOf(b->transform())};

    mesh_ = std::make_shared<Mesh>("skin");
    mesh_->set_vertices({{1, 0, 1}, {0, 0, 0}, {2, 0, 0}});
    mesh_->set_normals({{0, 1, 0}, {0, 1, 0}, {1, 0, 0}});
    mesh_->SetUVs(1, std::vector<Vector4>{{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 6, 7, 8}});
    mesh_->set_boneWeights({{.weight0 = 0.5f, .weight1 = 0.5f, .boneIndex0 = 0, .boneIndex1 = 1},
                            {.weight0 = 1, .boneIndex0 = 0},
                            {.weight0 = 1, .boneIndex0 = 1}});
    mesh_->set_bindposes({Matrix4x4::identity(), Matrix4x4::Translate({-1, 0, 0})});
    mesh_->set_subMeshCount(2);
    mesh_->SetTriangles(std::vector<int32_t>{0, 1, 2}, 1);
    renderer_->sharedMesh = mesh_;
  }

  Ref<engine::SkinnedMeshRenderer> renderer_;
  Ref<Mesh> mesh_;
};

TEST_F(SkinnedBake, VerticesFollowTheirBonesInTheRenderersSpace) {
  // World points by hand: vertex 0 is half (1, 2, 1) through A and half (1, 0, -1)
  // through B, so (1, 1, 0); vertex 1 through A is (0, 2, 0); vertex 2 through B is
  // (1, 0, 0) turned half round and moved by B's position: (0, 0, 0).
  Mesh baked("newGame fish");
  renderer_->BakeMesh(baked, true);
  ASSERT_EQ(baked.vertexCount(), 3);
  // With the scale applied: (world - (0, 0, 5)) / 2.
  ExpectNear(baked.vertices()[0], {0.5f, 0.5f, -2.5f}, "two bones");
  ExpectNear(baked.vertices()[1], {0, 1, -2.5f}, "bone A");
  ExpectNear(baked.vertices()[2], {0, 0, -2.5f}, "bone B");
  ExpectNear(baked.normals()[2], {-1, 0, 0}, "normal turned by bone B");
  ExpectNear(baked.normals()[0], {0, 1, 0}, "normal of both bones");
  EXPECT_EQ(baked.name(), "newGame fish");
  EXPECT_EQ(baked.GetTriangles(1), (std::vector<int32_t>{0, 1, 2}));
  std::vector<Vector4> uv1;
  baked.GetUVs(1, uv1);
  EXPECT_EQ(uv1[2], (Vector4{5, 6, 7, 8}));
  EXPECT_FALSE(baked.HasVertexAttribute(VertexAttribute::BlendWeight));
  ExpectBounds(baked.bounds(), {0, 0, -2.5f}, {0.5f, 1, -2.5f}, "bake bounds");

  // Without the scale the vertices stay at world size around the renderer.
  renderer_->BakeMesh(baked, false);
  ExpectNear(baked.vertices()[0], {1, 1, -5}, "unscaled two bones");

  // One bone per vertex takes the first of equal weights.
  renderer_->quality = engine::SkinQuality::Bone1;
  renderer_->BakeMesh(baked, true);
  ExpectNear(baked.vertices()[0], {0.5f, 1, -2}, "one bone");
  renderer_->quality = engine::SkinQuality::Auto;

  // Bounds that follow the pose enclose the posed world points.
  renderer_->updateWhenOffscreen = true;
  ExpectBounds(renderer_->bounds(), {0, 0, 0}, {1, 2, 0}, "posed bounds");
  // A destroyed bone leaves its vertices to the remaining one.
  engine::Object::DestroyImmediate(renderer_->bones[1]->sceneObject());
  renderer_->BakeMesh(baked, true);
  ExpectNear(baked.vertices()[0], {0.5f, 1, -2}, "bone B gone");
}

TEST_F(SkinnedBake, WithoutWeightsTheMeshIsCarriedIntoTheRenderersSpace) {
  auto plain = std::make_shared<Mesh>("plain");
  plain->set_vertices({{1, 1, 1}, {-1, 0, 2}});
  renderer_->sharedMesh = plain;
  auto* t = renderer_->transform();
  t->set_localPosition({1, 2, 3});
  t->set_localRotation(Quaternion::Euler(0, 0, 90));
  t->set_localScale({2, 3, 1});
  Mesh baked;
  renderer_->BakeMesh(baked, true);
  ExpectNear(baked.vertices()[1], {-1, 0, 2}, "scale applied");
  // Left out of the drawing matrix, the renderer's scale goes into the vertices.
  renderer_->BakeMesh(baked, false);
  ExpectNear(baked.vertices()[0], {2, 3, 1}, "scale kept in the vertices");
  ExpectNear(baked.vertices()[1], {-2, 0, 2}, "scale kept in the vertices");
}

TEST_F(MeshTest, ParticleBufferRoundTripsAndSimulateDropsTheDead) {
  auto object = SceneObject::Create("fx");
  auto ps = object->AddComponent<ParticleSystem>();
  EXPECT_TRUE(object->GetComponent<engine::ParticleSystemRenderer>());
  EXPECT_TRUE(ps->isStopped());

  std::vector<Particle> in(3);
  in[0].position = {1, 0, 0};
  in[0].velocity = {0, 2, 0};
  in[0].remainingLifetime = 3;
  in[0].startLifetime = 4;
  in[0].startSize = 0.5f;
  in[1].remainingLifetime = 0.5f;
  in[2].remainingLifetime = 0;  // already dead
  ps->SetParticles(in, 3);
  EXPECT_EQ(ps->particleCount(), 3);
  EXPECT_FALSE(ps->isStopped());

  std::vector<Particle> out(5);
  ASSERT_EQ(ps->GetParticles(out), 3);
  EXPECT_EQ(out[0].velocity, (Vector3{0, 2, 0}));
  EXPECT_EQ(out[0].startLifetime, 4);
  std::vector<Particle> small(2);
  EXPECT_EQ(ps->GetParticles(small), 2);

  // The renderer's box surrounds the live particles.
  ExpectBounds(object->GetComponent<engine::ParticleSystemRenderer>()->bounds(),
               {-0.5f, -0.5f, -0.5f}, {1.25f, 0.5f, 0.5f}, "particle bounds");

  ps->Simulate(1);
  ASSERT_EQ(ps->particleCount(), 1);
  ps->GetParticles(out);
  ExpectNear(out[0].position, {1, 2, 0}, "moved by its velocity");
  EXPECT_FLOAT_EQ(out[0].remainingLifetime, 2);
  EXPECT_FALSE(ps->isStopped());
  ps->Simulate(2);
  EXPECT_EQ(ps->particleCount(), 0);
  EXPECT_TRUE(ps->isStopped());

  // A force limited in speed: at rest, pulled down by 10 and held at 3.
  ps->forceOverLifetime = {.enabled = true, .yMultiplier = -10};
  ps->limitVelocityOverLifetime = {.enabled = true, .limitMultiplier = 3};
  Particle rest;
  rest.remainingLifetime = 5;
  ps->SetParticles(std::span<const Particle>(&rest, 1));
  ps->Simulate(1);
  ps->GetParticles(out);
  ExpectNear(out[0].velocity, {0, -3, 0}, "limited velocity");
  ExpectNear(out[0].position, {0, -3, 0}, "moved at the limit");

  // The buffer holds no more than the maximum.
  ps->main.maxParticles = 2;
  ps->SetParticles(std::vector<Particle>(4, rest));
  EXPECT_EQ(ps->particleCount(), 2);
}

TEST_F(MeshTest, EmissionRunsForItsDurationThenTheSystemStopsWhenEmpty) {
  auto ps = SceneObject::Create("fx")->AddComponent<ParticleSystem>();
  ps->main.loop = false;
  ps->main.duration = 1;
  ps->main.startLifetimeMultiplier = 0.5f;
  ps->main.startSpeedMultiplier = 2;
  ps->emission.rateOverTimeMultiplier = 10;
  ps->shape.position = {0, 1, 0};
  ps->Play();
  ps->Simulate(0.25f);  // 2.5 due: 2 now, half a particle owed
  EXPECT_EQ(ps->particleCount(), 2);
  ps->Simulate(0.25f);
  EXPECT_EQ(ps->particleCount(), 5);
  std::vector<Particle> out(5);
  ps->GetParticles(out);
  ExpectNear(out[0].position, {0, 1, 0.5f}, "emitted along +z from the shape");
  EXPECT_FLOAT_EQ(out[0].startLifetime, 0.5f);

  // Past the duration nothing more is emitted; the system plays on until the last dies.
  ps->Simulate(0.75f);
  EXPECT_FALSE(ps->isEmitting());
  EXPECT_TRUE(ps->isPlaying());
  const int left = ps->particleCount();
  EXPECT_GT(left, 0);
  ps->Simulate(0.6f);
  EXPECT_EQ(ps->particleCount(), 0);
  EXPECT_TRUE(ps->isStopped());

  // Stopping with a clear is stopped at once; emitting while stopped plays the particles out.
  ps->main.loop = true;
  ps->Play();
  ps->Simulate(0.5f);
  ps->Stop(engine::ParticleSystemStopBehavior::StopEmittingAndClear);
  EXPECT_TRUE(ps->isStopped());
  ps->Emit(3);
  EXPECT_EQ(ps->particleCount(), 3);
  EXPECT_FALSE(ps->isEmitting());
  ps->Simulate(1);
  EXPECT_TRUE(ps->isStopped());
}

// In play mode the frame loop steps every playing system on an active object by the frame
// time step; inactive objects and edit mode leave them alone, and a system that finished
// reads as stopped after the frame its last particle died.
TEST_F(MeshTest, TheFrameLoopAdvancesSystemsOnActiveObjectsInPlayMode) {
  auto make = [](const char* name) {
    auto ps = SceneObject::Create(name)->AddComponent<ParticleSystem>();
    ps->main.loop = false;
    ps->main.duration = 0.5f;
    ps->main.startLifetimeMultiplier = 0.25f;
    ps->emission.rateOverTimeMultiplier = 8;
    ps->Play();
    return ps;
  };
  auto shown = make("shown");
  auto hidden = make("hidden");
  hidden->sceneObject()->SetActive(false);
  auto idle = SceneObject::Create("idle")->AddComponent<ParticleSystem>();  // never played

  Step(1, 0.25f);
  EXPECT_FLOAT_EQ(shown->time(), 0.25f);
  EXPECT_EQ(shown->particleCount(), 2);
  EXPECT_EQ(hidden->time(), 0);
  EXPECT_EQ(hidden->particleCount(), 0);
  EXPECT_TRUE(idle->isStopped());

  engine::Time::set_timeScale(2);  // game time: the scaled step
  Step(1, 0.125f);
  EXPECT_FLOAT_EQ(shown->time(), 0.5f);
  engine::Time::set_timeScale(1);
  // The duration is over; the last particles emitted live on for one more step.
  EXPECT_FALSE(shown->isEmitting());
  EXPECT_TRUE(shown->isPlaying());
  Step(1, 0.25f);
  EXPECT_TRUE(shown->isStopped());

  engine::Application::set_isPlaying(false);
  hidden->sceneObject()->SetActive(true);
  Step(1, 0.25f);
  EXPECT_EQ(hidden->time(), 0);
  engine::Application::set_isPlaying(true);
  Step(1, 0.25f);
  EXPECT_FLOAT_EQ(hidden->time(), 0.25f);

  // A system freed while the loop runs is simply gone from it.
  engine::Object::DestroyImmediate(hidden->sceneObject());
  hidden.reset();
  Step(1, 0.25f);
}

}  // namespace
