#include "render/show/show_mesh_streams.h"

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/components.h"

namespace krodu {

std::map<const engine::Mesh*, ShowMeshStreams::Filled> ShowMeshStreams::s_Filled;
std::vector<engine::Vector2> ShowMeshStreams::s_Uv2;
std::vector<engine::Vector3> ShowMeshStreams::s_Uv3;
std::vector<engine::Vector4> ShowMeshStreams::s_Uv4;

namespace {

engine::VertexAttribute TexCoord(int channel) {
  return static_cast<engine::VertexAttribute>(static_cast<int>(engine::VertexAttribute::TexCoord0) +
                                              channel);
}

}  // namespace

void ShowMeshStreams::Apply(engine::Transform* root) {
  if (!engine::IsAlive(root) || !root->sceneObject()) return;
  engine::SceneObject* object = root->sceneObject();
  for (const auto& c :
       object->GetComponentsInChildren(engine::Renderer::StaticType(), /*includeInactive=*/true)) {
    if (auto* skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(c.get())) {
      auto filled = Fill(skinned->sharedMesh);
      if (filled != skinned->sharedMesh) skinned->sharedMesh = filled;
    } else if (dynamic_cast<engine::MeshRenderer*>(c.get())) {
      auto filter = c->sceneObject()->GetComponent<engine::MeshFilter>();
      if (!filter) continue;
      auto filled = Fill(filter->sharedMesh);
      if (filled != filter->sharedMesh) filter->sharedMesh = filled;
    }
  }
}

engine::Ref<engine::Mesh> ShowMeshStreams::Fill(const engine::Ref<engine::Mesh>& mesh) {
  // The cache lives as long as the engine does.
  static const bool hooked = [] {
    engine::Runtime::AddResetHook([] { s_Filled.clear(); });
    return true;
  }();
  (void)hooked;
  if (!engine::IsAlive(mesh) || !mesh->isReadable() ||
      !mesh->HasVertexAttribute(engine::VertexAttribute::TexCoord0))
    return mesh;
  if (auto it = s_Filled.find(mesh.get()); it != s_Filled.end()) {
    if (it->second.source.lock() == mesh && engine::IsAlive(it->second.result))
      return it->second.result;
    s_Filled.erase(it);
  }
  bool complete = true;
  for (int c = 1; c <= MaxFilledChannel; ++c)
    complete = complete && mesh->HasVertexAttribute(TexCoord(c));
  engine::Ref<engine::Mesh> result = mesh;
  if (!complete) {
    result = mesh->Copy();
    result->set_name(mesh->name());
    result->set_hideFlags(engine::HideFlags::NotSaved);
    const int dimension = mesh->GetVertexAttributeDimension(engine::VertexAttribute::TexCoord0);
    if (dimension == 2)
      mesh->GetUVs(0, s_Uv2);
    else if (dimension == 3)
      mesh->GetUVs(0, s_Uv3);
    else
      mesh->GetUVs(0, s_Uv4);
    for (int c = 1; c <= MaxFilledChannel; ++c) {
      if (mesh->HasVertexAttribute(TexCoord(c))) continue;
      if (dimension == 2)
        result->SetUVs(c, s_Uv2);
      else if (dimension == 3)
        result->SetUVs(c, s_Uv3);
      else
        result->SetUVs(c, s_Uv4);
    }
  }
  s_Filled[mesh.get()] = {mesh, result};
  return result;
}

}  // namespace krodu
