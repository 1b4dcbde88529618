// Texture-coordinate channels 1 to 3 filled from channel 0 on cached mesh copies.
#include <gtest/gtest.h>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/mesh.h"
#include "render/show/show_mesh_streams.h"
#include "support/player_fixture.h"

namespace {

using engine::Mesh;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::VertexAttribute;
using krodu::ShowMeshStreams;

class MeshStreams : public testing_support::PlayerTest {
 protected:
  static Ref<Mesh> Quadrant(std::initializer_list<int> channels) {
    auto mesh = std::make_shared<Mesh>("rock");
    mesh->set_vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    for (int c : channels) {
      std::vector<Vector3> uv = {{0.1f * c, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
      mesh->SetUVs(c, uv);
    }
    return mesh;
  }
  static std::vector<Vector3> UVs(const Mesh& mesh, int channel) {
    std::vector<Vector3> out;
    mesh.GetUVs(channel, out);
    return out;
  }
};

TEST_F(MeshStreams, MissingChannelsAreFilledOnACachedCopy) {
  auto mesh = Quadrant({0, 2});
  auto filled = ShowMeshStreams::Fill(mesh);
  ASSERT_NE(filled, mesh);
  EXPECT_EQ(filled->name(), "rock");
  EXPECT_TRUE(engine::HasFlag(filled->hideFlags(), engine::HideFlags::NotSaved));
  for (int c : {1, 3}) {
    EXPECT_EQ(filled->GetVertexAttributeDimension(
                  static_cast<VertexAttribute>(static_cast<int>(VertexAttribute::TexCoord0) + c)),
              3);
    EXPECT_EQ(UVs(*filled, c), UVs(*mesh, 0)) << c;
  }
  EXPECT_EQ(UVs(*filled, 2), UVs(*mesh, 2));
  EXPECT_NE(UVs(*filled, 2), UVs(*mesh, 0));
  EXPECT_FALSE(mesh->HasVertexAttribute(VertexAttribute::TexCoord1));  // the source is untouched
  EXPECT_EQ(ShowMeshStreams::Fill(mesh), filled);                      // made once

  // Meshes that need nothing, or can't be read, are used as they are.
  auto complete = Quadrant({0, 1, 2, 3});
  EXPECT_EQ(ShowMeshStreams::Fill(complete), complete);
  auto noUv = Quadrant({});
  EXPECT_EQ(ShowMeshStreams::Fill(noUv), noUv);
  auto locked = Quadrant({0});
  locked->UploadMeshData(true);
  EXPECT_EQ(ShowMeshStreams::Fill(locked), locked);
  EXPECT_EQ(ShowMeshStreams::Fill(nullptr), nullptr);
}

TEST_F(MeshStreams, ApplyReplacesTheMeshesOfEveryRendererBelowTheRoot) {
  auto root = SceneObject::Create("stage");
  auto hidden = SceneObject::Create("hidden");
  hidden->transform()->SetParent(root->transform(), false);
  hidden->SetActive(false);
  auto shared = Quadrant({0});
  hidden->AddComponent<engine::MeshFilter>()->sharedMesh = shared;
  hidden->AddComponent<engine::MeshRenderer>();
  auto fish = SceneObject::Create("fish");
  fish->transform()->SetParent(root->transform(), false);
  auto skinned = fish->AddComponent<engine::SkinnedMeshRenderer>();
  skinned->sharedMesh = shared;
  auto outside = SceneObject::Create("outside");
  outside->AddComponent<engine::MeshFilter>()->sharedMesh = shared;
  outside->AddComponent<engine::MeshRenderer>();

  ShowMeshStreams::Apply(root->transform());
  auto filled = hidden->GetComponent<engine::MeshFilter>()->sharedMesh;
  EXPECT_NE(filled, shared);
  EXPECT_EQ(skinned->sharedMesh, filled);  // one copy per source mesh
  EXPECT_EQ(outside->GetComponent<engine::MeshFilter>()->sharedMesh, shared);
}

}  // namespace
